// Running the macOS share code against the AppKit stand-in: the test thread
// plays the main thread, and each share call runs on a thread of its own,
// as it would on a Java thread.
#pragma once

#include "share_delegate.hpp"
#include "share_platform.hpp"
#include "share_presenter.hpp"
#include "share_state.hpp"

#include <vesk/standin/appkit.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

namespace vesk::share::testing {

using namespace std::chrono_literals;

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::install();
    }
    void TearDown() override {
        standin::run_main_queue();
        standin::drain_autoreleased();
        standin::reset();
    }
};

// A showShareSheet call on a thread of its own.
class ShareCall {
public:
    explicit ShareCall(ShareArguments arguments)
        : result_(std::async(std::launch::async,
                             [a = std::move(arguments)] { return show_share_sheet(a); })) {}

    // Whether the call has returned within `timeout`.
    bool returned_within(std::chrono::milliseconds timeout) {
        return result_.wait_for(timeout) == std::future_status::ready;
    }

    std::int32_t result() {
        if (!returned_within(10s)) {
            ADD_FAILURE() << "the share call did not return";
            std::abort(); // the call's thread cannot be abandoned
        }
        return result_.get();
    }

private:
    std::future<std::int32_t> result_;
};

// Runs the main queue once `count` requests have been handed over.
inline void present(std::size_t count = 1) {
    ASSERT_TRUE(standin::wait_for_main_work(count, 10s)) << "no request reached the main queue";
    EXPECT_EQ(standin::run_main_queue(), count);
}

inline ShareArguments text_share(std::string text, std::int64_t window = 0) {
    ShareArguments a;
    a.text = std::move(text);
    a.window_handle = window;
    return a;
}

// The ShareState that a presentation wired into `delegate`.
inline ShareState* wired_state(id delegate) {
    Ivar ivar = class_getInstanceVariable(object_getClass(delegate), share_delegate_state_ivar);
    return *reinterpret_cast<ShareState**>(reinterpret_cast<char*>(delegate) + ivar_getOffset(ivar));
}

// A window with a content view, its bounds at (0, 0) and 400 x 300, placed
// at the screen origin.
struct TestWindow {
    TestWindow(standin::Rect bounds = {{0, 0}, {400, 300}}, bool with_view = true)
        : window(standin::make_window({0, 0}, {0, 0}, bounds, with_view)) {}
    ~TestWindow() {
        standin::release_window(window);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    std::int64_t handle() const {
        return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(window));
    }

    id window;
};

} // namespace vesk::share::testing
