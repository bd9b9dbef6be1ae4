// Definitions that the Objective-C++ files of the macOS platform layer share.
// Included only by .mm files of capture/platform/macos.
#pragma once

#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>
#include <dispatch/dispatch.h>

#include <memory>

#include "platform/capture.hpp"
#include "platform/dispatch.hpp"

namespace tembril {
class AudioStreamDelegate;
}

namespace tembril::platform {

// Each struct keeps a strong reference (ARC) to its Objective-C object.
struct Queue {
    dispatch_queue_t queue;
};

struct Display {
    SCDisplay* display;
};

struct Stream {
    SCStream* stream;
};

// The Objective-C object that serves a stream as its output (both types) and
// as its delegate, forwarding to `delegate`. One object per delegate; it keeps
// the delegate, and is kept, until the process ends.
id<SCStreamOutput, SCStreamDelegate> streamBridge(const std::shared_ptr<AudioStreamDelegate>& delegate);

// The error as the portable program reads it (domain, code, description and
// the userInfo dictionary's text). Defined with the capture layer.
StreamError makeStreamError(NSError* error);

}  // namespace tembril::platform
