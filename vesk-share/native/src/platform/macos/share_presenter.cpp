#include "share_presenter.hpp"

#include "internal_failure.hpp"
#include "share_delegate.hpp"
#include "share_state.hpp"

#include <cstdint>

namespace vesk::share {

using appkit::NSPoint;
using appkit::NSRect;
using appkit::release;
using appkit::required_class;
using appkit::retain;
using objc::msg;
using objc::selector;

namespace {

// Comparisons with NaN are false, so a NaN coordinate counts as outside.
bool within(double value, double start, double length) {
    return start <= value && value <= start + length;
}

} // namespace

NSPoint share_anchor(const NSRect& bounds, const NSPoint& mouse) noexcept {
    if (within(mouse.x, bounds.origin.x, bounds.size.width) &&
        within(mouse.y, bounds.origin.y, bounds.size.height)) {
        return mouse;
    }
    return NSPoint{bounds.size.width * 0.5, bounds.size.height * 0.5};
}

void present_share_picker_on_main(void* context) {
    auto* request = static_cast<SharePresentRequest*>(context);
    ShareState* state = request->state;

    // Window: the given one, else the application's key window.
    id window = nullptr;
    if (request->windowHandle != 0) {
        window = reinterpret_cast<id>(static_cast<std::intptr_t>(request->windowHandle));
        retain(window);
    } else {
        id app = msg<id>(required_class("NSApplication"), selector("sharedApplication"));
        if (app == nullptr) {
            internal_failure("NSApplication sharedApplication gave nil");
        }
        retain(app);
        window = msg<id>(app, selector("keyWindow"));
        if (window != nullptr) {
            retain(window);
        }
        release(app);
    }

    id view = nullptr;
    if (window != nullptr) {
        view = msg<id>(window, selector("contentView"));
        if (view != nullptr) {
            retain(view);
        }
    }

    if (view == nullptr) {
        // No window, or a window without a content view: nothing is shown.
        store_share_outcome(state, ShareOutcome::not_shown);
        if (window != nullptr) {
            release(window);
        }
    } else {
        // Picker and delegate.
        id picker = msg<id>(required_class("NSSharingServicePicker"), selector("alloc"));
        picker = msg<id>(picker, selector("initWithItems:"), request->items);
        if (picker == nullptr) {
            internal_failure("NSSharingServicePicker initWithItems: gave nil");
        }
        Class delegate_class = share_delegate_class();
        if (delegate_class == Nil) {
            internal_failure("class VeskShareDelegate is not registered");
        }
        id delegate = msg<id>(delegate_class, selector("alloc"));
        delegate = msg<id>(delegate, selector("init"));
        if (delegate == nullptr) {
            internal_failure("VeskShareDelegate init gave nil");
        }
        ShareState** slot = share_delegate_state_slot(delegate_class, delegate);
        state->retain(); // the delegate's reference, never given back
        *slot = state;
        msg<void>(picker, selector("setDelegate:"), delegate);

        // Mouse position in the content view's coordinates.
        const NSRect bounds = msg<NSRect>(view, selector("bounds"));
        const NSPoint screen_point =
            msg<NSPoint>(required_class("NSEvent"), selector("mouseLocation"));
        const NSPoint window_point =
            msg<NSPoint>(window, selector("convertPointFromScreen:"), screen_point);
        const NSPoint view_point = msg<NSPoint>(view, selector("convertPoint:fromView:"),
                                                window_point, static_cast<id>(nullptr));

        const NSRect anchor{share_anchor(bounds, view_point), appkit::NSSize{1.0, 1.0}};
        msg<void>(picker, selector("showRelativeToRect:ofView:preferredEdge:"), anchor, view,
                  appkit::NSMinYEdge);

        release(picker);
        release(view);
        release(window);
        // The delegate object is never released: it keeps the state alive
        // for an answer that comes after the call has returned.
    }

    release(request->items);
    state->release();
    delete request;
}

} // namespace vesk::share
