// Receives the capture stream's sample buffers and stream errors; converts
// audio to 16-bit mono PCM at TARGET_SAMPLE_RATE and hands it to the writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/audio.hpp"
#include "platform/capture.hpp"
#include "platform/dispatch.hpp"

namespace tembril {

class CaptureHolder;
class NonBlockingStdoutWriter;

class AudioStreamDelegate : public std::enable_shared_from_this<AudioStreamDelegate> {
public:
    // The delegate is always held by a shared_ptr (delayed restarts keep a
    // weak reference to it); use make().
    static std::shared_ptr<AudioStreamDelegate> make(std::shared_ptr<NonBlockingStdoutWriter> stdoutWriter,
                                                     std::shared_ptr<CaptureHolder> holder);

    AudioStreamDelegate(const AudioStreamDelegate&) = delete;
    AudioStreamDelegate& operator=(const AudioStreamDelegate&) = delete;

    // Stream output: one sample buffer of the given type. Called on the queue
    // given for that output type.
    void streamDidOutputSampleBuffer(const platform::SampleBuffer& sampleBuffer, platform::OutputType type);

    // Stream delegate: the stream stopped with an error (restart.cpp).
    void streamDidStopWithError(const platform::Stream& stream, const platform::StreamError& error);

    // Output frames handed to the writer since the object was made.
    std::int64_t getFrameCount() const;

    // Restart logic (restart.cpp).
    void scheduleRestart(std::int64_t n);
    static void attemptRestart(platform::DisplayRef display, std::shared_ptr<AudioStreamDelegate> delegate,
                               platform::QueueRef audioQueue, platform::QueueRef videoQueue);

private:
    AudioStreamDelegate(std::shared_ptr<NonBlockingStdoutWriter> stdoutWriter, std::shared_ptr<CaptureHolder> holder);

    void restartStream();  // restart.cpp

    // Touched only on the audio queue.
    platform::ConverterRef converter;
    const platform::AudioFormatRef outputFormat;
    const std::shared_ptr<NonBlockingStdoutWriter> stdoutWriter;
    const std::shared_ptr<CaptureHolder> holder;
    std::atomic<std::int64_t> frameCount;
    const std::int64_t maxRestartAttempts;
    std::atomic<std::int64_t> restartAttempts;
};

// Frame capacity of the output buffer for `frames` input frames at
// `inputSampleRate`: frames * (TARGET_SAMPLE_RATE / inputSampleRate) + 1,
// truncated. Empty when the value is not finite or outside 0 ... 2^32 - 1.
std::optional<std::uint32_t> outputFrameCapacity(std::uint32_t frames, double inputSampleRate);

}  // namespace tembril
