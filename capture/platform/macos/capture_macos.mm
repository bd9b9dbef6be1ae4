// macOS capture layer: the screen-recording permission (CoreGraphics), the
// shareable content, content filter, configuration and stream
// (ScreenCaptureKit), and the process services of the capture run
// (Foundation). Thin and mechanical: each function makes the platform call
// that its declaration in platform/capture.hpp names. Standard input is read
// by the portable program itself (src/standard_input.cpp).
#import <CoreGraphics/CoreGraphics.h>
#import <CoreMedia/CoreMedia.h>
#import <Foundation/Foundation.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio_stream_delegate.hpp"
#include "platform_macos.h"

namespace tembril::platform {

struct ContentFilter {
    SCContentFilter* filter;
};

struct Configuration {
    SCStreamConfiguration* configuration;
};

struct Activity {
    id<NSObject> token;
};

namespace {

std::string fromNSString(NSString* text) {
    if (text == nil) return {};
    const char* utf8 = [text UTF8String];
    return utf8 != nullptr ? std::string(utf8) : std::string();
}

std::optional<StreamError> optionalError(NSError* error) {
    if (error == nil) return std::nullopt;
    return makeStreamError(error);
}

}  // namespace

StreamError makeStreamError(NSError* error) {
    StreamError result;
    result.domain = fromNSString([error domain]);
    result.code = static_cast<std::int64_t>([error code]);
    result.localizedDescription = fromNSString([error localizedDescription]);
    NSDictionary* userInfo = [error userInfo];
    __block std::vector<UserInfoEntry> entries;
    [userInfo enumerateKeysAndObjectsUsingBlock:^(id key, id value, BOOL* stop) {
        (void)stop;
        UserInfoEntry entry;
        entry.key = fromNSString([key isKindOfClass:[NSString class]] ? (NSString*)key : [key description]);
        if ([value isKindOfClass:[NSString class]]) {
            entry.value = fromNSString((NSString*)value);
            entry.valueIsText = true;
        } else {
            entry.value = fromNSString([value description]);
        }
        entries.push_back(std::move(entry));
    }];
    result.userInfo = std::move(entries);
    return result;
}

// ---- Permission ------------------------------------------------------------------------

bool preflightScreenCaptureAccess() { return CGPreflightScreenCaptureAccess(); }

bool requestScreenCaptureAccess() { return CGRequestScreenCaptureAccess(); }

// ---- Shareable content -------------------------------------------------------------------

void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly, ShareableContentHandler completion) {
    auto handler = std::make_shared<ShareableContentHandler>(std::move(completion));
    [SCShareableContent getShareableContentExcludingDesktopWindows:excludeDesktopWindows ? YES : NO
                                               onScreenWindowsOnly:onScreenWindowsOnly ? YES : NO
                                                 completionHandler:^(SCShareableContent* content, NSError* error) {
                                                   if (error != nil) {
                                                       (*handler)({}, makeStreamError(error));
                                                       return;
                                                   }
                                                   std::vector<DisplayRef> displays;
                                                   for (SCDisplay* display in [content displays]) {
                                                       displays.push_back(std::make_shared<Display>(Display{display}));
                                                   }
                                                   (*handler)(std::move(displays), std::nullopt);
                                                 }];
}

// ---- Streams ---------------------------------------------------------------------------------

ConfigurationRef makeStreamConfiguration(const StreamConfiguration& c) {
    SCStreamConfiguration* configuration = [[SCStreamConfiguration alloc] init];
    [configuration setCapturesAudio:c.capturesAudio ? YES : NO];
    [configuration setExcludesCurrentProcessAudio:c.excludesCurrentProcessAudio ? YES : NO];
    [configuration setWidth:c.width];
    [configuration setHeight:c.height];
    [configuration setMinimumFrameInterval:CMTimeMake(c.minimumFrameInterval.value, c.minimumFrameInterval.timescale)];
    [configuration setSampleRate:static_cast<NSInteger>(c.sampleRate)];
    [configuration setChannelCount:static_cast<NSInteger>(c.channelCount)];
    return std::make_shared<Configuration>(Configuration{configuration});
}

ContentFilterRef makeDisplayFilter(const DisplayRef& display) {
    SCContentFilter* filter = [[SCContentFilter alloc] initWithDisplay:display->display excludingWindows:@[]];
    return std::make_shared<ContentFilter>(ContentFilter{filter});
}

StreamRef makeStream(const ContentFilterRef& filter, const ConfigurationRef& configuration,
                     const std::shared_ptr<AudioStreamDelegate>& delegate) {
    SCStream* stream = [[SCStream alloc] initWithFilter:filter->filter
                                          configuration:configuration->configuration
                                               delegate:streamBridge(delegate)];
    return std::make_shared<Stream>(Stream{stream});
}

bool addStreamOutput(const StreamRef& stream, const std::shared_ptr<AudioStreamDelegate>& output, OutputType type,
                     const QueueRef& sampleHandlerQueue, std::optional<StreamError>& error) {
    NSError* failure = nil;
    const BOOL added = [stream->stream addStreamOutput:streamBridge(output)
                                                  type:static_cast<SCStreamOutputType>(type)
                                    sampleHandlerQueue:sampleHandlerQueue->queue
                                                 error:&failure];
    if (!added) {
        error = optionalError(failure);
    }
    return added == YES;
}

void startCapture(const StreamRef& stream, CompletionHandler completion) {
    auto handler = std::make_shared<CompletionHandler>(std::move(completion));
    [stream->stream startCaptureWithCompletionHandler:^(NSError* error) {
      (*handler)(optionalError(error));
    }];
}

void stopCapture(const StreamRef& stream, CompletionHandler completion) {
    auto handler = std::make_shared<CompletionHandler>(std::move(completion));
    [stream->stream stopCaptureWithCompletionHandler:^(NSError* error) {
      (*handler)(optionalError(error));
    }];
}

// ---- Process services ---------------------------------------------------------------------------

ActivityRef beginActivity(std::uint64_t options, const std::string& reason) {
    id<NSObject> token = [[NSProcessInfo processInfo] beginActivityWithOptions:static_cast<NSActivityOptions>(options)
                                                                        reason:[NSString stringWithUTF8String:reason.c_str()]];
    return std::make_shared<Activity>(Activity{token});
}

void endActivity(const ActivityRef& activity) { [[NSProcessInfo processInfo] endActivity:activity->token]; }

void detachNewThread(std::function<void()> body) {
    auto shared = std::make_shared<std::function<void()>>(std::move(body));
    [NSThread detachNewThreadWithBlock:^{
      (*shared)();
    }];
}

}  // namespace tembril::platform
