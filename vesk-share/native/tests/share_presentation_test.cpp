// The presentation on the main thread: the window, the AppKit messages in
// order, the releases, and the anchor of the picker.
#include "share_fixture.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace vesk::share::testing {
namespace {

using standin::Point;
using standin::Rect;

class SharePresentationTest : public StandinTest {};

// The call's own autorelease pool comes first and is drained last.
const std::vector<std::string> items_messages = {
    "NSAutoreleasePool +alloc",
    "NSAutoreleasePool -init",
    "NSString +alloc",
    "NSString -initWithBytes:length:encoding:",
    "NSArray +alloc",
    "NSArray -initWithObjects:count:",
};

const std::vector<std::string> picker_messages = {
    "NSWindow -contentView",
    "NSSharingServicePicker +alloc",
    "NSSharingServicePicker -initWithItems:",
    "VeskShareDelegate +alloc",
    "VeskShareDelegate -init",
    "NSSharingServicePicker -setDelegate:",
    "NSView -bounds",
    "NSEvent +mouseLocation",
    "NSWindow -convertPointFromScreen:",
    "NSView -convertPoint:fromView:",
    "NSSharingServicePicker -showRelativeToRect:ofView:preferredEdge:",
};

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST_F(SharePresentationTest, KeyWindowMessagesInOrderAndEveryReferenceGivenBack) {
    TestWindow window;
    standin::set_key_window(window.window);
    standin::set_picker_answer(standin::PickerAnswer::choose_service);
    ShareCall call(text_share("hello"));
    present();
    EXPECT_EQ(call.result(), 0);

    EXPECT_EQ(standin::messages_without_retain_release(),
              concat({items_messages,
                      {"NSApplication +sharedApplication", "NSApplication -keyWindow"},
                      picker_messages,
                      {"NSAutoreleasePool -drain"}}));
    const auto pickers = standin::pickers();
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].view, standin::content_view(window.window));
    EXPECT_EQ(pickers[0].edge, 1u); // NSMinYEdge

    // The application, the window and the view are back to the references
    // they had; the picker is gone; the delegate lives on.
    id app = objc::msg<id>(objc::lookup_class("NSApplication"), objc::selector("sharedApplication"));
    EXPECT_EQ(standin::retain_count(app), 1);
    EXPECT_EQ(standin::retain_count(window.window), 1);
    EXPECT_EQ(standin::retain_count(standin::content_view(window.window)), 1);
    EXPECT_EQ(standin::live_objects("NSSharingServicePicker"), 0u);
    EXPECT_EQ(standin::retain_count(pickers[0].delegate), 1);
}

TEST_F(SharePresentationTest, AGivenWindowIsUsedWithoutAskingForTheKeyWindow) {
    TestWindow window;
    TestWindow other;
    standin::set_key_window(other.window);
    standin::set_picker_answer(standin::PickerAnswer::dismiss);
    ShareCall call(text_share("hello", window.handle()));
    present();
    EXPECT_EQ(call.result(), 1);
    EXPECT_EQ(standin::messages_without_retain_release(),
              concat({items_messages, picker_messages, {"NSAutoreleasePool -drain"}}));
    EXPECT_EQ(standin::pickers().at(0).view, standin::content_view(window.window));
    EXPECT_EQ(standin::retain_count(window.window), 1);
}

TEST_F(SharePresentationTest, NoKeyWindowGivesTwoAndShowsNothing) {
    ShareCall call(text_share("hello"));
    present();
    EXPECT_EQ(call.result(), 2);
    EXPECT_EQ(standin::messages_without_retain_release(),
              concat({items_messages, {"NSApplication +sharedApplication", "NSApplication -keyWindow"},
                      {"NSAutoreleasePool -drain"}}));
    EXPECT_TRUE(standin::pickers().empty());
    id app = objc::msg<id>(objc::lookup_class("NSApplication"), objc::selector("sharedApplication"));
    EXPECT_EQ(standin::retain_count(app), 1);
}

// The picker would be queued behind the call's own wait on the main queue.
TEST_F(SharePresentationTest, OnTheMainThreadNothingIsShownAndTwoComesBackAtOnce) {
    TestWindow window;
    standin::set_key_window(window.window);
    standin::set_main_thread(true);
    EXPECT_EQ(show_share_sheet(text_share("hello", window.handle())), 2);
    EXPECT_TRUE(standin::messages().empty());
    EXPECT_EQ(standin::submitted_main_work(), 0u);
    EXPECT_TRUE(standin::timed_waits().empty());
}

TEST_F(SharePresentationTest, AWindowWithoutContentViewGivesTwoAndShowsNothing) {
    for (const bool key_window : {false, true}) {
        SCOPED_TRACE(key_window ? "key window" : "given window");
        TestWindow window({{0, 0}, {400, 300}}, /*with_view=*/false);
        standin::set_key_window(key_window ? window.window : nullptr);
        ShareCall call(text_share("hello", key_window ? 0 : window.handle()));
        present();
        EXPECT_EQ(call.result(), 2);
        EXPECT_TRUE(standin::pickers().empty());
        EXPECT_EQ(standin::retain_count(window.window), 1);
        EXPECT_EQ(standin::live_objects("NSSharingServicePicker"), 0u);
        EXPECT_EQ(standin::live_objects("NSArray"), 0u);
    }
}

struct AnchorCase {
    const char* name;
    Rect bounds;
    Point mouse_in_view; // where the mouse is, in the view's coordinates
    Point anchor;
};

void PrintTo(const AnchorCase& c, std::ostream* os) {
    *os << c.name;
}


class ShareAnchorTest : public StandinTest, public ::testing::WithParamInterface<AnchorCase> {};

TEST_P(ShareAnchorTest, PickerIsAnchoredAtTheMouseOrTheMiddle) {
    const AnchorCase& c = GetParam();
    // The window at (100, 50) on the screen, its content view at (5, 7) in it.
    const Point window_origin{100, 50};
    const Point view_origin{5, 7};
    id window = standin::make_window(window_origin, view_origin, c.bounds);
    standin::set_mouse_location(Point{c.mouse_in_view.x - c.bounds.origin.x + view_origin.x + window_origin.x,
                                      c.mouse_in_view.y - c.bounds.origin.y + view_origin.y + window_origin.y});
    standin::set_picker_answer(standin::PickerAnswer::dismiss);
    ShareCall call(text_share("x", static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(window))));
    present();
    EXPECT_EQ(call.result(), 1);

    const auto pickers = standin::pickers();
    ASSERT_EQ(pickers.size(), 1u);
    EXPECT_EQ(pickers[0].rect.origin.x, c.anchor.x);
    EXPECT_EQ(pickers[0].rect.origin.y, c.anchor.y);
    EXPECT_EQ(pickers[0].rect.size.width, 1.0);
    EXPECT_EQ(pickers[0].rect.size.height, 1.0);
    EXPECT_EQ(pickers[0].view, standin::content_view(window));
    EXPECT_EQ(pickers[0].edge, 1u);
    standin::release_window(window);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr Rect plain{{0, 0}, {400, 300}};
constexpr Rect shifted{{10, 20}, {400, 300}};

INSTANTIATE_TEST_SUITE_P(
    Anchors, ShareAnchorTest,
    ::testing::Values(AnchorCase{"Inside", plain, {120, 80}, {120, 80}},
                      AnchorCase{"OnTheNearCorner", plain, {0, 0}, {0, 0}},
                      AnchorCase{"OnTheFarEdgeOfX", plain, {400, 80}, {400, 80}},
                      AnchorCase{"OnTheFarEdgeOfY", plain, {120, 300}, {120, 300}},
                      AnchorCase{"OnTheFarCorner", plain, {400, 300}, {400, 300}},
                      AnchorCase{"JustPastTheFarEdge", plain, {400.5, 80}, {200, 150}},
                      AnchorCase{"Below", plain, {120, -1}, {200, 150}},
                      AnchorCase{"InsideShiftedBounds", shifted, {15, 25}, {15, 25}},
                      AnchorCase{"OutsideShiftedBoundsIsNotOffsetByTheOrigin", shifted, {5, 100}, {200, 150}},
                      AnchorCase{"OutsideShiftedBoundsPastTheFarEdge", shifted, {120, 321}, {200, 150}},
                      AnchorCase{"NaNCoordinateCountsAsOutside", plain, {nan, 80}, {200, 150}},
                      AnchorCase{"NaNOtherCoordinate", shifted, {15, nan}, {200, 150}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vesk::share::testing
