// Presentation of the share picker on the main thread.
#pragma once

#include "appkit.hpp"

#include <cstdint>

namespace vesk::share {

class ShareState;

// One share handed to the main queue. Owned by present_share_picker_on_main
// from the moment it starts.
struct SharePresentRequest {
    id items;                  // NSArray of share items, one reference owned
    ShareState* state;         // one reference owned
    std::int64_t windowHandle; // NSWindow pointer, or 0 for the key window
};

// The anchor of the picker in the content view: the mouse point P when it is
// over the bounds B (edges included), else half the bounds' width and height.
appkit::NSPoint share_anchor(const appkit::NSRect& bounds, const appkit::NSPoint& mouse) noexcept;

// The main-queue work function: `context` is a SharePresentRequest*.
void present_share_picker_on_main(void* context);

} // namespace vesk::share
