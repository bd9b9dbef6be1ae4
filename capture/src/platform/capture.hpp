// Capture: the screen-recording permission (CoreGraphics), displays, content
// filters and capture streams (ScreenCaptureKit), and the process services of
// the capture run (Foundation: process activity, detached thread), as far as
// the portable program refers to them.
//
// A thin mirror of the platform calls. Opaque types held by counted
// references; each platform defines them in its own folder
// (capture/platform/<platform>/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.hpp"

namespace tembril {
class AudioStreamDelegate;
}

namespace tembril::platform {

struct Display;        // SCDisplay
struct Stream;         // SCStream
struct ContentFilter;  // SCContentFilter
struct Configuration;  // SCStreamConfiguration
using DisplayRef = std::shared_ptr<Display>;
using StreamRef = std::shared_ptr<Stream>;
using ContentFilterRef = std::shared_ptr<ContentFilter>;
using ConfigurationRef = std::shared_ptr<Configuration>;

// SCStreamOutputType raw values.
enum class OutputType : std::int64_t { Screen = 0, Audio = 1 };

// One entry of an NSError's userInfo dictionary.
struct UserInfoEntry {
    std::string key;
    // A text value as the text itself; any other value as its debug text.
    std::string value;
    bool valueIsText = false;
};

// The NSError that stopped a stream or failed a request.
struct StreamError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    // The userInfo dictionary in its own iteration order.
    std::vector<UserInfoEntry> userInfo;
};

// ---- Screen-recording permission (CoreGraphics) -------------------------------------

bool preflightScreenCaptureAccess();  // CGPreflightScreenCaptureAccess()
bool requestScreenCaptureAccess();    // CGRequestScreenCaptureAccess()

// ---- Shareable content -------------------------------------------------------------------

// +[SCShareableContent getShareableContentExcludingDesktopWindows:onScreenWindowsOnly:
// completionHandler:], then the content's `displays`. The completion runs once,
// on a queue of the framework's choosing, with the displays in the framework's
// order, or with the error.
using ShareableContentHandler =
    std::function<void(std::vector<DisplayRef> displays, std::optional<StreamError> error)>;
void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly, ShareableContentHandler completion);

// ---- Streams ---------------------------------------------------------------------------------

// CMTimeMake(value, timescale)
struct FrameInterval {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
};

// The settings that the program gives a new SCStreamConfiguration, in the order
// in which they are set; every other property keeps the framework's default.
struct StreamConfiguration {
    bool capturesAudio = false;                // setCapturesAudio:
    bool excludesCurrentProcessAudio = false;  // setExcludesCurrentProcessAudio:
    std::size_t width = 0;                     // setWidth:
    std::size_t height = 0;                    // setHeight:
    FrameInterval minimumFrameInterval;        // setMinimumFrameInterval:
    std::int64_t sampleRate = 0;               // setSampleRate:
    std::int64_t channelCount = 0;             // setChannelCount:
};

// [[SCStreamConfiguration alloc] init], then the seven setters in the order of
// StreamConfiguration's members.
ConfigurationRef makeStreamConfiguration(const StreamConfiguration& settings);

// [[SCContentFilter alloc] initWithDisplay:display excludingWindows:@[]]
ContentFilterRef makeDisplayFilter(const DisplayRef& display);

// [[SCStream alloc] initWithFilter:configuration:delegate:]; the delegate's
// stream-error callback is `AudioStreamDelegate::streamDidStopWithError`. Not
// started.
StreamRef makeStream(const ContentFilterRef& filter, const ConfigurationRef& configuration,
                     const std::shared_ptr<AudioStreamDelegate>& delegate);

// -[SCStream addStreamOutput:type:sampleHandlerQueue:error:] with the delegate
// as output (`AudioStreamDelegate::streamDidOutputSampleBuffer`). False on
// failure, with `error` set when the framework gave an error object.
bool addStreamOutput(const StreamRef& stream, const std::shared_ptr<AudioStreamDelegate>& output, OutputType type,
                     const QueueRef& sampleHandlerQueue, std::optional<StreamError>& error);

// -[SCStream startCaptureWithCompletionHandler:] and
// -[SCStream stopCaptureWithCompletionHandler:]. The completion runs once, on
// a queue of the framework's choosing: no error, or the error.
using CompletionHandler = std::function<void(std::optional<StreamError> error)>;
void startCapture(const StreamRef& stream, CompletionHandler completion);
void stopCapture(const StreamRef& stream, CompletionHandler completion);

// ---- Process services (Foundation) -------------------------------------------------------------

// NSActivityOptions bits.
inline constexpr std::uint64_t kActivityUserInitiated = 0x00FFFFFFull;             // NSActivityUserInitiated
inline constexpr std::uint64_t kActivityLatencyCritical = 0xFF00000000ull;         // NSActivityLatencyCritical
inline constexpr std::uint64_t kActivityIdleSystemSleepDisabled = 0x00100000ull;  // NSActivityIdleSystemSleepDisabled

struct Activity;  // the token that beginActivityWithOptions:reason: returns
using ActivityRef = std::shared_ptr<Activity>;

// -[[NSProcessInfo processInfo] beginActivityWithOptions:reason:]
ActivityRef beginActivity(std::uint64_t options, const std::string& reason);
// -[[NSProcessInfo processInfo] endActivity:]
void endActivity(const ActivityRef& activity);

// +[NSThread detachNewThreadWithBlock:]
void detachNewThread(std::function<void()> body);

}  // namespace tembril::platform
