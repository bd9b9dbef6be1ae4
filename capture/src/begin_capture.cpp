/*
 * Opens the capture once by turning each asynchronous platform call into a blocking wait: query
 * the shareable content, take the first display, build a stream with audio and screen outputs,
 * start it, then record it in the holder and print "READY". Each wait goes through
 * waitForCompletion, whose callback only stores the result. Any failure on this path writes one
 * "ERROR: " line and exits with status 1, so the holder never receives a stream that did not
 * start.
 */
#include "begin_capture.hpp"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "audio_stream_delegate.hpp"
#include "capture_holder.hpp"
#include "constants.hpp"
#include "status_line.hpp"

namespace tembril {
namespace {

// Calls `start` with a completion callback and waits for the value that the
// callback hands over. The callback only passes the value on; the caller goes
// on on its own thread.
template <class T, class Start>
T waitForCompletion(Start&& start) {
    // std::promise is move-only, so sharing it through a shared_ptr keeps the callback copyable,
    // as a std::function such as the one in beginCapture requires.
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    start([promise](T value) { promise->set_value(std::move(value)); });
    // Blocks with no time limit: if the callback is never called, the caller waits forever.
    return result.get();
}

[[noreturn]] void failFirstStart(const std::string& line) {
    writeStatusLine(line);
    std::exit(1);
}

// Used when addStreamOutput fails but reports no error, so the caller always has a description to
// print.
platform::StreamError outputFailedWithoutError(platform::OutputType type) {
    platform::StreamError error;
    error.domain = "Tembril";
    error.code = 0;
    error.localizedDescription = type == platform::OutputType::Audio
                                     ? "The audio output could not be added to the capture stream"
                                     : "The screen output could not be added to the capture stream";
    return error;
}

}  // namespace

platform::StreamConfiguration captureStreamConfiguration() {
    platform::StreamConfiguration configuration;
    configuration.capturesAudio = true;
    configuration.excludesCurrentProcessAudio = true;
    // Screen frames are dropped by the delegate, so the picture is kept at 2 by 2 pixels.
    configuration.width = 2;
    configuration.height = 2;
    configuration.minimumFrameInterval = platform::FrameInterval{1, 1};
    // 44100.0 converts to 44100. The delegate still converts whatever rate the buffers actually
    // carry.
    configuration.sampleRate = static_cast<std::int64_t>(TARGET_SAMPLE_RATE);
    configuration.channelCount = TARGET_CHANNELS;
    return configuration;
}

platform::StreamRef makeCaptureStream(const platform::DisplayRef& display,
                                      const std::shared_ptr<AudioStreamDelegate>& delegate,
                                      const platform::QueueRef& audioQueue, const platform::QueueRef& videoQueue,
                                      platform::StreamError& error) {
    const platform::ConfigurationRef configuration =
        platform::makeStreamConfiguration(captureStreamConfiguration());
    const platform::ContentFilterRef filter = platform::makeDisplayFilter(display);
    platform::StreamRef stream = platform::makeStream(filter, configuration, delegate);

    // Audio is added before screen. The first failure returns null at once, so the later output is
    // never added and the half-built stream is released.
    const std::pair<platform::OutputType, const platform::QueueRef*> outputs[] = {
        {platform::OutputType::Audio, &audioQueue},
        {platform::OutputType::Screen, &videoQueue},
    };
    for (const auto& [type, queue] : outputs) {
        std::optional<platform::StreamError> outputError;
        if (!platform::addStreamOutput(stream, delegate, type, *queue, outputError)) {
            error = outputError ? std::move(*outputError) : outputFailedWithoutError(type);
            return nullptr;
        }
    }
    return stream;
}

std::optional<platform::StreamError> startCaptureAndWait(const platform::StreamRef& stream) {
    return waitForCompletion<std::optional<platform::StreamError>>(
        [&](platform::CompletionHandler done) { platform::startCapture(stream, std::move(done)); });
}

std::optional<platform::StreamError> stopCaptureAndWait(const platform::StreamRef& stream) {
    return waitForCompletion<std::optional<platform::StreamError>>(
        [&](platform::CompletionHandler done) { platform::stopCapture(stream, std::move(done)); });
}

void beginCapture(std::shared_ptr<CaptureHolder> holder, std::shared_ptr<AudioStreamDelegate> delegate,
                  platform::QueueRef audioQueue, platform::QueueRef videoQueue) {
    struct Content {
        std::vector<platform::DisplayRef> displays;
        std::optional<platform::StreamError> error;
    };
    // Displays and error are bundled into one Content because waitForCompletion hands over a
    // single value.
    Content content = waitForCompletion<Content>([](std::function<void(Content)> done) {
        platform::getShareableContent(
            false, false, [done = std::move(done)](std::vector<platform::DisplayRef> displays,
                                                   std::optional<platform::StreamError> error) {
                done(Content{std::move(displays), std::move(error)});
            });
    });
    if (content.error) {
        failFirstStart("ERROR: " + content.error->localizedDescription);
    }
    if (content.displays.empty()) {
        failFirstStart("ERROR: No display found");
    }
    const platform::DisplayRef display = content.displays.front();
    // Releases the other display references now instead of holding them until the function
    // returns.
    content.displays.clear();
    holder->setDisplay(display);

    platform::StreamError error;
    platform::StreamRef stream = makeCaptureStream(display, delegate, audioQueue, videoQueue, error);
    if (!stream) {
        failFirstStart("ERROR: " + error.localizedDescription);
    }

    if (std::optional<platform::StreamError> startError = startCaptureAndWait(stream)) {
        failFirstStart("ERROR: " + startError->localizedDescription);
    }

    // The stream is stored only after the start succeeded, so "READY" always follows a running
    // capture.
    holder->setStream(std::move(stream));
    writeStatusLine("READY");
}

}  // namespace tembril
