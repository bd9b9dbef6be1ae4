// The capture run: set-up, the watch of standard input, the stop at end of
// input and the heartbeat.
#pragma once

#include <memory>

#include "platform/capture.hpp"
#include "platform/dispatch.hpp"

namespace tembril {

class AudioStreamDelegate;
class CaptureHolder;
class NonBlockingStdoutWriter;

// Sets up one capture run and returns after standard input has reached end of file.
void run();

// Body of the standard-input thread: reads and discards standard input until
// end of file, then starts endCapture, closes the writer, ends the activity and
// signals the shutdown semaphore.
void watchStandardInput(std::shared_ptr<CaptureHolder> holder, std::shared_ptr<NonBlockingStdoutWriter> writer,
                        platform::ActivityRef activity, platform::SemaphoreRef shutdown);

// Body of the stop task: stops the holder's current stream, if any, and waits
// for the stop; its outcome is ignored.
void endCapture(std::shared_ptr<CaptureHolder> holder);

// Handler of the heartbeat timer: "HEARTBEAT frames=<count>".
void reportHeartbeat(const std::shared_ptr<AudioStreamDelegate>& delegate);

}  // namespace tembril
