// First capture start, and the building of one capture stream (also used by
// the restarts).
#pragma once

#include <future>
#include <memory>
#include <optional>

#include "platform/capture.hpp"
#include "platform/dispatch.hpp"

namespace tembril {

class AudioStreamDelegate;
class CaptureHolder;

// Body of the asynchronous task that opens the capture: content query, first
// display, stream, start, then "READY". Every failure writes one "ERROR: "
// status line and ends the process with exit(1).
void beginCapture(std::shared_ptr<CaptureHolder> holder, std::shared_ptr<AudioStreamDelegate> delegate,
                  platform::QueueRef audioQueue, platform::QueueRef videoQueue);

// Builds a stream for `display` with the audio output (on `audioQueue`) and
// the screen output (on `videoQueue`) added; does not start it. On failure
// returns null and sets `error` to the error of the first output call that
// failed (a generic one when that call gave none).
platform::StreamRef makeCaptureStream(const platform::DisplayRef& display,
                                      const std::shared_ptr<AudioStreamDelegate>& delegate,
                                      const platform::QueueRef& audioQueue, const platform::QueueRef& videoQueue,
                                      platform::StreamError& error);

// The configuration that makeCaptureStream gives every stream.
platform::StreamConfiguration captureStreamConfiguration();

// Starts `stream` and waits, with no time limit, for the completion callback,
// which only hands its result over. Empty when the capture runs.
std::optional<platform::StreamError> startCaptureAndWait(const platform::StreamRef& stream);

// Asks `stream` to stop and waits, with no time limit, for the completion.
std::optional<platform::StreamError> stopCaptureAndWait(const platform::StreamRef& stream);

}  // namespace tembril
