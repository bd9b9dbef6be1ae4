// showShareSheet on macOS: the share items, the hand-over to the main queue
// and the wait for the picker's answer.
#include "share_platform.hpp"

#include "appkit.hpp"
#include "internal_failure.hpp"
#include "share_delegate.hpp"
#include "share_presenter.hpp"
#include "share_sheet.hpp"
#include "share_state.hpp"

#include <cerrno>
#include <ctime>

namespace vesk::share {

using appkit::NSUInteger;
using appkit::release;
using appkit::required_class;
using appkit::retain;
using objc::msg;
using objc::selector;

namespace {

// A new NSString (one reference owned by the caller) made from UTF-8 bytes.
id make_string(const std::string& text) {
    required_class("NSString");
    id string = objc::new_string_from_utf8(text);
    if (string == nullptr) {
        internal_failure("NSString initWithBytes:length:encoding: gave nil");
    }
    return string;
}

// The items in share order: the text, the URL (when NSURL accepts it), then
// one file URL per path that is not empty (NSURL takes no empty path). Each
// item is owned by the caller: the URLs come back autoreleased from the class
// methods and are retained here.
std::vector<id> make_share_items(const ShareArguments& arguments) {
    std::vector<id> items;
    items.reserve(2 + arguments.file_paths.size());
    if (arguments.text) {
        items.push_back(make_string(*arguments.text));
    }
    if (arguments.url) {
        id string = make_string(*arguments.url);
        id url = msg<id>(required_class("NSURL"), selector("URLWithString:"), string);
        if (url != nullptr) {
            items.push_back(retain(url));
        }
        release(string);
    }
    for (const std::string& path : arguments.file_paths) {
        if (path.empty()) {
            continue; // left out, like a URL that NSURL rejects
        }
        id string = make_string(path);
        id url = msg<id>(required_class("NSURL"), selector("fileURLWithPath:"), string);
        if (url == nullptr) {
            internal_failure("NSURL fileURLWithPath: gave nil");
        }
        items.push_back(retain(url));
        release(string);
    }
    return items;
}

} // namespace

std::int32_t wait_for_share_outcome(ShareState& state) {
    state.lock();
    for (;;) {
        if (state.outcome) {
            const std::int32_t result = *state.outcome;
            state.unlock();
            return result;
        }
        const timespec wait{share_wait_seconds, 0};
        const int rc = pthread_cond_timedwait_relative_np(&state.condition, &state.mutex, &wait);
        if (rc == ETIMEDOUT) {
            state.unlock();
            return static_cast<std::int32_t>(ShareOutcome::dismissed);
        }
        if (rc != 0) {
            internal_failure("the wait for the share picker failed");
        }
    }
}

bool native_share_supported() noexcept {
    return true;
}

std::int32_t show_share_sheet(const ShareArguments& arguments) {
    // The picker is presented through the main queue while this call waits:
    // on the main thread it could never appear.
    if (pthread_main_np() != 0) {
        return static_cast<std::int32_t>(ShareOutcome::not_shown);
    }
    // The URLs come back autoreleased, on a Java thread that has no pool of
    // its own: they are given back when this call returns.
    const objc::AutoreleasePool pool;
    std::vector<id> items = make_share_items(arguments);
    if (items.empty()) {
        return static_cast<std::int32_t>(ShareOutcome::not_shown);
    }

    ShareState* state = ShareState::create(); // this call's reference
    state->retain();                          // the request's reference

    id array = msg<id>(required_class("NSArray"), selector("alloc"));
    array = msg<id>(array, selector("initWithObjects:count:"), static_cast<const id*>(items.data()),
                    static_cast<NSUInteger>(items.size()));
    if (array == nullptr) {
        internal_failure("NSArray initWithObjects:count: gave nil");
    }

    ensure_share_delegate_class();

    auto* request = new SharePresentRequest{array, state, arguments.window_handle};
    dispatch_async_f(dispatch_get_main_queue(), request, &present_share_picker_on_main);

    const std::int32_t result = wait_for_share_outcome(*state);
    state->release();
    for (id item : items) {
        release(item);
    }
    return result;
}

} // namespace vesk::share
