// Controls of the Linux stand-in for tests and for the simulated capture
// stream: sample buffers in a chosen format, with faults at each step of the
// audio callback, and forced errors of the output channel.
//
// Not part of the program on macOS; never shipped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.hpp"

namespace tembril::standin {

enum class SampleKind { Float32, Int16 };

// An audio format description and the faults it brings along.
struct FormatSpec {
    double sampleRate = 48000.0;
    std::uint32_t channels = 1;
    SampleKind kind = SampleKind::Float32;
    bool interleaved = false;

    // Faults of the objects made from a format with this description:
    bool refuseBuffers = false;    // a PCM buffer in this format cannot be made
    bool refuseConverter = false;  // no converter can be made from this format
};

struct SampleBufferSpec {
    std::optional<FormatSpec> format = FormatSpec{};  // none: no format description
    std::vector<float> samples;                       // interleaved frames, -1.0 ... 1.0
    std::optional<std::int64_t> numSamples;           // default: samples.size() / channels
    std::int32_t copyStatus = 0;                      // non-zero: the PCM copy fails with it
    // Faults of the conversion of this buffer (armed when its samples are
    // copied out, on the copying thread):
    bool refuseOutputBuffer = false;            // its 16-bit output buffer cannot be made
    std::optional<std::string> conversionError;  // the conversion fails with this description
    bool zeroOutput = false;                    // the converter takes the input and yields no frames
    std::uint32_t extraInputRequests = 0;       // the converter asks for input this many more times
};

std::shared_ptr<platform::SampleBuffer> makeSampleBuffer(SampleBufferSpec spec);

// The buffers the capture delivers on a Mac when asked for 44.1 kHz mono:
// 48 kHz, 32-bit float, one channel, non-interleaved. Consecutive buffers of a
// sine tone, continuous in phase from buffer to buffer.
class SineSource {
public:
    SineSource(double frequency, double amplitude, double sampleRate = 48000.0, std::uint32_t framesPerBuffer = 480);
    std::shared_ptr<platform::SampleBuffer> next();
    std::vector<float> nextSamples();

private:
    double frequency_, amplitude_, sampleRate_;
    std::uint32_t framesPerBuffer_;
    std::uint64_t position_ = 0;
};

// Converters made since the process started.
std::uint64_t convertersMade();

// What the converter asked of the input block during the last conversion.
struct InputRequest {
    std::uint32_t packetsAsked;
    platform::ConverterInputStatus status;
    std::uint32_t frames;  // frame length of the buffer handed over, 0 for none
};
std::vector<InputRequest> lastConversionInputs();

// The next stream I/O channel that is created reports `error` to its cleanup
// handler when it lets go of its descriptor.
void forceNextIoCleanupError(int error);

}  // namespace tembril::standin
