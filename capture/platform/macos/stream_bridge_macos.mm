// The Objective-C object that ScreenCaptureKit talks to: it serves the stream
// as its output for both output types and as its delegate, and forwards both
// protocol methods to the portable AudioStreamDelegate.
#import <ScreenCaptureKit/ScreenCaptureKit.h>

#include <memory>
#include <mutex>

#include "audio_stream_delegate.hpp"
#include "platform_audio_macos.h"
#include "platform_macos.h"

@interface TembrilStreamBridge : NSObject <SCStreamOutput, SCStreamDelegate>
- (instancetype)initWithDelegate:(std::shared_ptr<tembril::AudioStreamDelegate>)delegate;
@end

@implementation TembrilStreamBridge {
    std::shared_ptr<tembril::AudioStreamDelegate> _delegate;
}

- (instancetype)initWithDelegate:(std::shared_ptr<tembril::AudioStreamDelegate>)delegate {
    self = [super init];
    if (self != nil) {
        _delegate = std::move(delegate);
    }
    return self;
}

// Both callbacks run on dispatch queues that give no block an autorelease pool
// of its own (the sample-handler queues, and a queue of the framework's
// choosing), so each drains what it autoreleased before it returns.

- (void)stream:(SCStream*)stream didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer ofType:(SCStreamOutputType)type {
    @autoreleasepool {
        (void)stream;
        const tembril::platform::SampleBuffer buffer{sampleBuffer};
        _delegate->streamDidOutputSampleBuffer(buffer, static_cast<tembril::platform::OutputType>(type));
    }
}

- (void)stream:(SCStream*)stream didStopWithError:(NSError*)error {
    @autoreleasepool {
        const tembril::platform::Stream stopped{stream};
        _delegate->streamDidStopWithError(stopped, tembril::platform::makeStreamError(error));
    }
}

@end

namespace tembril::platform {

id<SCStreamOutput, SCStreamDelegate> streamBridge(const std::shared_ptr<AudioStreamDelegate>& delegate) {
    // One bridge per delegate (the program makes one delegate), kept until the
    // process ends: the stream does not have to keep it alive. The reference is
    // taken out of ARC so that no static destructor releases the bridge while
    // the process exits and sample buffers may still arrive.
    static const void* bridge = nullptr;
    static std::once_flag once;
    std::call_once(once, [&] { bridge = CFBridgingRetain([[TembrilStreamBridge alloc] initWithDelegate:delegate]); });
    return (__bridge TembrilStreamBridge*)bridge;
}

}  // namespace tembril::platform
