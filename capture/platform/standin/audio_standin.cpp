// Sample buffers, formats, PCM buffers and the converter of the Linux
// stand-in. The converter resamples with libsoxr, which carries its state from
// buffer to buffer like the real converter.
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <sstream>
#include <vector>

#include "platform/audio.hpp"
#include "standin_control.hpp"

namespace tembril::platform {

using standin::FormatSpec;
using standin::SampleKind;

namespace {

// Only two kinds exist: Float32 takes 4 bytes per sample, and every other kind is treated as
// 16-bit, taking 2 bytes.
std::size_t bytesPerSample(SampleKind kind) { return kind == SampleKind::Float32 ? 4 : 2; }

// Faults of one buffer's conversion, armed by the PCM copy of a sample buffer
// that asks for them, for what follows on the same thread: the next 16-bit
// buffer (the conversion's output buffer) and the next conversion.
struct ArmedFaults {
    // When set, the next Int16 PCM buffer made on this thread comes back null, and the flag is
    // then cleared.
    bool refuseOutputBuffer = false;
    // When present, the next conversion asks its input once and then fails with this text.
    std::optional<std::string> conversionError;
    // When set, the next conversion takes its input but queues nothing converted from it.
    bool zeroOutput = false;
    // The number of extra input requests made after the input answers NoDataNow; the k-th extra
    // request asks for asked + k packets.
    std::uint32_t extraInputRequests = 0;
};
// Each thread keeps its own copy. A successful PCM copy arms it, and converterConvert takes it and
// resets it to defaults, so faults never cross between threads.
thread_local ArmedFaults armed;

// Counts only converters that were created successfully; convertersMade reads it.
std::atomic<std::uint64_t> converterCount{0};

// What the last conversion asked of its input block. Never destroyed: a
// conversion may still be running on a queue thread while the process exits.
struct InputRecord {
    // Guards the requests, because conversions on queue threads store them while
    // lastConversionInputs reads them.
    std::mutex mutex;
    std::vector<standin::InputRequest> requests;
};
InputRecord& lastInputs() {
    // Created on first use. It is held through a bare pointer that is never deleted, so no static
    // destructor runs at exit.
    static auto* record = new InputRecord;
    return *record;
}

// CoreMedia's status for a buffer list that cannot take the samples
// (kCMSampleBufferError_ArrayTooSmall).
constexpr std::int32_t kArrayTooSmall = -12737;

}  // namespace

struct FormatDescription {
    FormatSpec spec;
};

// numSamples may differ from the real sample count when the spec sets it. A nonzero copyStatus
// makes every copy return that status.
struct SampleBuffer {
    std::optional<FormatDescription> description;
    // Always stored interleaved, whatever layout the format description states.
    std::vector<float> samples;  // interleaved
    std::int64_t numSamples = 0;
    std::int32_t copyStatus = 0;
    ArmedFaults faults;
};

struct AudioFormat {
    FormatSpec spec;
};

// Each buffer records its channel count, its valid byte size and a data pointer.
struct AudioBufferList {
    struct Buffer {
        std::uint32_t numberChannels;
        std::uint32_t dataByteSize;
        std::byte* data;
    };
    std::vector<Buffer> buffers;
};

// The data pointers in the list point into storage, so storage must not be resized after
// makePcmBuffer. Each dataByteSize is kept equal to frameLength × bytesPerFrame.
struct PcmBuffer {
    AudioFormatRef format;
    std::uint32_t frameCapacity = 0;
    std::uint32_t frameLength = 0;
    std::vector<std::vector<std::byte>> storage;  // one per buffer of the list
    AudioBufferList list;

    std::uint32_t bytesPerFrame(std::size_t buffer) const {
        // For example, interleaved stereo Int16 gives 2 × 2 = 4 bytes per frame, while each
        // deinterleaved buffer holds one channel.
        return static_cast<std::uint32_t>(list.buffers[buffer].numberChannels * bytesPerSample(format->spec.kind));
    }
};

// ---- Sample buffers --------------------------------------------------------------------------

const FormatDescription* sampleBufferFormatDescription(const SampleBuffer& buffer) {
    // Returns a pointer into the buffer itself, valid only while the buffer lives; it is null when
    // the buffer has no description.
    return buffer.description ? &*buffer.description : nullptr;
}

std::int64_t sampleBufferNumSamples(const SampleBuffer& buffer) { return buffer.numSamples; }

std::int32_t sampleBufferCopyPcmData(const SampleBuffer& buffer, std::int32_t frameOffset, std::int32_t frameCount,
                                     AudioBufferList* list) {
    // A configured copy status takes precedence over every other check.
    if (buffer.copyStatus != 0) {
        return buffer.copyStatus;
    }
    if (!buffer.description || list == nullptr || frameOffset < 0 || frameCount < 0) {
        return kArrayTooSmall;
    }
    const FormatSpec& spec = buffer.description->spec;
    const std::size_t channels = spec.channels;
    // The number of frames is derived from the interleaved samples. The max with 1 avoids dividing
    // by zero when the format has 0 channels.
    const std::size_t available = buffer.samples.size() / std::max<std::size_t>(channels, 1);
    // The sum is formed in size_t only after the negative cases are refused. For example, offset
    // 400 plus count 100 over 480 frames is refused.
    if (static_cast<std::size_t>(frameOffset) + static_cast<std::size_t>(frameCount) > available) {
        return kArrayTooSmall;
    }
    const std::size_t sampleSize = bytesPerSample(spec.kind);
    // An interleaved format uses one buffer holding all channels; otherwise there is one
    // single-channel buffer per channel.
    const std::size_t expectedBuffers = spec.interleaved ? 1 : channels;
    const std::size_t channelsPerBuffer = spec.interleaved ? channels : 1;
    if (list->buffers.size() != expectedBuffers) {
        return kArrayTooSmall;
    }
    for (std::size_t b = 0; b < expectedBuffers; ++b) {
        const auto& out = list->buffers[b];
        if (out.numberChannels != channelsPerBuffer ||
            out.dataByteSize < static_cast<std::size_t>(frameCount) * channelsPerBuffer * sampleSize) {
            return kArrayTooSmall;
        }
        for (std::size_t f = 0; f < static_cast<std::size_t>(frameCount); ++f) {
            for (std::size_t c = 0; c < channelsPerBuffer; ++c) {
                // In the source, frame f of channel ch sits at index (frameOffset + f) × channels
                // + ch, whichever output layout is filled.
                const std::size_t channel = spec.interleaved ? c : b;
                const float value = buffer.samples[(frameOffset + f) * channels + channel];
                std::byte* dst = out.data + (f * channelsPerBuffer + c) * sampleSize;
                if (spec.kind == SampleKind::Float32) {
                    std::memcpy(dst, &value, sizeof value);
                } else {
                    // Int16 output clamps the sample, scales it by 32767 and rounds half away from
                    // zero. For example, 0.5 becomes 16383.5 and rounds to 16384, while -1.2
                    // clamps to -32767.
                    const auto s = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
                    std::memcpy(dst, &s, sizeof s);
                }
            }
        }
    }
    // Only a successful copy arms faults, and it replaces whatever was armed on this thread
    // before.
    armed = buffer.faults;
    return 0;
}

// ---- Formats ---------------------------------------------------------------------------------

AudioFormatRef makeAudioFormat(const FormatDescription& description) {
    // Copies the description's spec into a shared, immutable format.
    return std::make_shared<const AudioFormat>(AudioFormat{description.spec});
}

AudioFormatRef makeInt16Format(double sampleRate, std::uint32_t channels, bool interleaved) {
    FormatSpec spec;
    spec.sampleRate = sampleRate;
    spec.channels = channels;
    spec.kind = SampleKind::Int16;
    spec.interleaved = interleaved;
    return std::make_shared<const AudioFormat>(AudioFormat{spec});
}

bool formatIsEqual(const AudioFormat& a, const AudioFormat& b) {
    const FormatSpec& x = a.spec;
    const FormatSpec& y = b.spec;
    // A single channel has the same layout either way.
    const bool sameLayout = x.interleaved == y.interleaved || (x.channels == 1 && y.channels == 1);
    // The refusal flags are compared as well, so two formats that differ only in those flags are
    // not equal.
    return x.sampleRate == y.sampleRate && x.channels == y.channels && x.kind == y.kind && sameLayout &&
           x.refuseBuffers == y.refuseBuffers && x.refuseConverter == y.refuseConverter;
}

double formatSampleRate(const AudioFormat& format) { return format.spec.sampleRate; }

// Writes text shaped like an AVAudioFormat description. The layout is named only when there is
// more than one channel.
std::string formatDescriptionText(const AudioFormat& format) {
    const FormatSpec& spec = format.spec;
    std::ostringstream text;
    text << "<AVAudioFormat: " << spec.channels << " ch, " << spec.sampleRate << " Hz, "
         << (spec.kind == SampleKind::Float32 ? "Float32" : "Int16");
    if (spec.channels > 1) {
        text << (spec.interleaved ? ", interleaved" : ", deinterleaved");
    }
    text << ">";
    return text.str();
}

// ---- PCM buffers ----------------------------------------------------------------------------------

PcmBufferRef makePcmBuffer(const AudioFormatRef& format, std::uint32_t frameCapacity) {
    const FormatSpec& spec = format->spec;
    // A format with refuseBuffers set, or with zero channels, never gets a buffer.
    if (spec.refuseBuffers || spec.channels == 0) {
        return nullptr;
    }
    // An armed refusal applies only to an Int16 buffer and only once, because the flag is cleared
    // here.
    if (spec.kind == SampleKind::Int16 && armed.refuseOutputBuffer) {
        armed.refuseOutputBuffer = false;
        return nullptr;
    }
    const std::size_t bufferCount = spec.interleaved ? 1 : spec.channels;
    const std::uint32_t channelsPerBuffer = spec.interleaved ? spec.channels : 1;
    // The size is computed in 64 bits so an overflow is caught instead of wrapping. For example,
    // 2^30 frames of interleaved stereo Int16 would need 2^32 bytes.
    const std::uint64_t bytes = std::uint64_t{frameCapacity} * channelsPerBuffer * bytesPerSample(spec.kind);
    if (bytes > std::numeric_limits<std::uint32_t>::max()) {
        return nullptr;  // a buffer's byte size is a 32-bit count
    }
    auto buffer = std::make_shared<PcmBuffer>();
    buffer->format = format;
    buffer->frameCapacity = frameCapacity;
    buffer->storage.resize(bufferCount);
    for (std::size_t b = 0; b < bufferCount; ++b) {
        buffer->storage[b].resize(static_cast<std::size_t>(bytes));
        // The byte size starts at 0, so a new buffer holds no frames until pcmSetFrameLength is
        // called.
        buffer->list.buffers.push_back({channelsPerBuffer, 0, buffer->storage[b].data()});
    }
    return buffer;
}

std::uint32_t pcmFrameLength(const PcmBuffer& buffer) { return buffer.frameLength; }

void pcmSetFrameLength(PcmBuffer& buffer, std::uint32_t frames) {
    // A length above the capacity is clamped to the capacity, and each buffer's byte size follows
    // the clamped length.
    buffer.frameLength = std::min(frames, buffer.frameCapacity);
    for (std::size_t b = 0; b < buffer.list.buffers.size(); ++b) {
        buffer.list.buffers[b].dataByteSize = buffer.frameLength * buffer.bytesPerFrame(b);
    }
}

AudioBufferList* pcmMutableAudioBufferList(PcmBuffer& buffer) { return &buffer.list; }

// Points at the start of the first buffer. For a deinterleaved format that is the first channel
// alone; for an interleaved one it holds every channel frame by frame.
const std::int16_t* pcmInt16FirstChannel(const PcmBuffer& buffer) {
    if (buffer.format->spec.kind != SampleKind::Int16) {
        return nullptr;
    }
    return reinterpret_cast<const std::int16_t*>(buffer.storage[0].data());
}

// ---- Converter --------------------------------------------------------------------------------------

struct Converter {
    AudioFormatRef input;
    AudioFormatRef output;
    soxr_t soxr = nullptr;
    // Holds bytes already in the output format, and carries them over from one converterConvert
    // call to the next.
    std::vector<std::byte> queued;  // converted frames not yet handed out

    // Frees the soxr resampler, and with it the filter state carried between buffers.
    ~Converter() {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
    }
};

namespace {

soxr_datatype_t soxrType(const FormatSpec& spec) {
    // The split per-channel layout is used only for deinterleaved formats with more than one
    // channel, since one channel has the same layout either way.
    const bool split = !spec.interleaved && spec.channels > 1;
    if (spec.kind == SampleKind::Float32) {
        return split ? SOXR_FLOAT32_S : SOXR_FLOAT32_I;
    }
    return split ? SOXR_INT16_S : SOXR_INT16_I;
}

// Refuses NaN, infinite, zero and negative rates.
bool usableRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

}  // namespace

ConverterRef makeConverter(const AudioFormatRef& from, const AudioFormatRef& to) {
    const FormatSpec& in = from->spec;
    const FormatSpec& out = to->spec;
    // The stand-in converts sample format and rate; it does not mix channels,
    // and its output is interleaved.
    if (in.refuseConverter || in.channels == 0 || in.channels != out.channels || !usableRate(in.sampleRate) ||
        !usableRate(out.sampleRate) || (!out.interleaved && out.channels > 1)) {
        // The converter is also refused when the channel counts differ, when a rate is unusable,
        // or when the output is deinterleaved multi-channel.
        return nullptr;
    }
    soxr_io_spec_t io = soxr_io_spec(soxrType(in), soxrType(out));
    // With no dither, Int16 output is plain rounding, so it is the same on every run.
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    // Creation counts as failed if soxr reports an error even though it returned a handle; that
    // handle is then deleted.
    soxr_t soxr = soxr_create(in.sampleRate, out.sampleRate, in.channels, &error, &io, &quality, &runtime);
    if (error != nullptr || soxr == nullptr) {
        if (soxr != nullptr) {
            soxr_delete(soxr);
        }
        return nullptr;
    }
    auto converter = std::make_shared<Converter>();
    converter->input = from;
    converter->output = to;
    converter->soxr = soxr;
    // Counted only after creation has succeeded.
    converterCount.fetch_add(1);
    return converter;
}

AudioFormatRef converterInputFormat(const Converter& converter) { return converter.input; }

namespace {

// Resamples all of `frames` input frames (or flushes, with `source` null) and
// appends the result to the converter's output queue.
const char* resample(Converter& converter, const PcmBuffer* source) {
    const FormatSpec& out = converter.output->spec;
    const std::size_t outFrameBytes = out.channels * bytesPerSample(out.kind);
    // For example, converting from 48000 to 44100 gives a ratio of 0.91875.
    const double ratio = out.sampleRate / converter.input->spec.sampleRate;
    const std::size_t frames = source ? source->frameLength : 0;
    std::vector<const void*> inPointers(source ? source->list.buffers.size() : 0);
    std::size_t consumed = 0;
    for (;;) {
        // The room is the expected output for the remaining input plus 64 spare frames. For
        // example, 480 frames give ceil(441) + 64 = 505. A flush, with no input frames, gets 64.
        const std::size_t room = static_cast<std::size_t>(std::ceil((frames - consumed) * ratio)) + 64;
        const std::size_t at = converter.queued.size();
        // The queue is grown by room frames before soxr writes into it, then trimmed back to the
        // done frames it actually produced.
        converter.queued.resize(at + room * outFrameBytes);
        soxr_in_t in = nullptr;
        if (source != nullptr) {
            for (std::size_t b = 0; b < inPointers.size(); ++b) {
                inPointers[b] = source->list.buffers[b].data + consumed * source->bytesPerFrame(b);
            }
            in = inPointers.size() == 1 ? inPointers[0] : static_cast<soxr_in_t>(inPointers.data());
        }
        std::size_t used = 0;
        std::size_t done = 0;
        const soxr_error_t failed =
            soxr_process(converter.soxr, in, frames - consumed, &used, converter.queued.data() + at, room, &done);
        converter.queued.resize(at + done * outFrameBytes);
        if (failed != nullptr) {
            return failed;
        }
        consumed += used;
        // If soxr filled the whole room, it may hold more output, so the loop runs again even once
        // all input is consumed.
        if (consumed >= frames && done < room) {
            return nullptr;  // all input taken, and all output that it gave collected
        }
    }
}

}  // namespace

ConverterOutputStatus converterConvert(Converter& converter, PcmBuffer& output, std::optional<ConverterError>& error,
                                       const ConverterInputBlock& input) {
    // The output is emptied first, so every error return leaves it with zero frames.
    pcmSetFrameLength(output, 0);
    // Takes the armed faults and clears them in one step, so they affect only this conversion.
    const ArmedFaults faults = std::exchange(armed, ArmedFaults{});
    std::vector<standin::InputRequest> requests;
    // Its destructor publishes the requests on every return path, error returns included.
    struct Record {
        std::vector<standin::InputRequest>& requests;
        ~Record() {
            InputRecord& last = lastInputs();
            std::lock_guard lock(last.mutex);
            last.requests = std::move(requests);
        }
    } record{requests};
    // Asks the input block, and notes what it answered.
    auto ask = [&](std::uint32_t packets) {
        // Each request is logged with the packet count asked, the status answered and the frame
        // length of the buffer returned (0 when there is none).
        ConverterInput answer = input(packets);
        requests.push_back({packets, answer.status, answer.buffer ? answer.buffer->frameLength : 0});
        return answer;
    };
    // An armed error asks the input once and then fails without converting anything.
    if (faults.conversionError) {
        ask(output.frameCapacity);
        error = ConverterError{*faults.conversionError};
        return ConverterOutputStatus::Error;
    }

    const std::size_t outFrameBytes = output.bytesPerFrame(0);
    const std::size_t capacityBytes = std::size_t{output.frameCapacity} * outFrameBytes;
    const double ratio = converter.output->spec.sampleRate / converter.input->spec.sampleRate;
    ConverterOutputStatus status = ConverterOutputStatus::HaveData;
    // Ask for input (at least once) until the output buffer can be filled or
    // the input has none now.
    for (bool first = true; first || converter.queued.size() < capacityBytes; first = false) {
        // The frames still needed to fill the output, plus one, are converted into input frames.
        // For example, capacity 441 with nothing queued gives 442, and 442 / 0.91875 = 481.1
        // rounds up to 482.
        const std::size_t missing =
            (capacityBytes - std::min(capacityBytes, converter.queued.size())) / outFrameBytes + 1;
        const auto asked = static_cast<std::uint32_t>(std::ceil(static_cast<double>(missing) / ratio));
        ConverterInput next = ask(asked);
        // When the input has no data now, the loop stops with InputRanDry. Whatever is already
        // queued is still handed out below.
        if (next.status == ConverterInputStatus::NoDataNow) {
            for (std::uint32_t i = 0; i < faults.extraInputRequests; ++i) {
                ask(asked + i + 1);
            }
            status = ConverterOutputStatus::InputRanDry;
            break;
        }
        const char* failed = nullptr;
        // End of stream, or a missing buffer, flushes the resampler, and the conversion ends with
        // EndOfStream.
        if (next.status == ConverterInputStatus::EndOfStream || !next.buffer) {
            failed = resample(converter, nullptr);
            status = ConverterOutputStatus::EndOfStream;
        } else if (!faults.zeroOutput) {
            failed = resample(converter, next.buffer.get());
        }
        if (failed != nullptr) {
            error = ConverterError{failed};
            return ConverterOutputStatus::Error;
        }
        if (status == ConverterOutputStatus::EndOfStream) {
            break;
        }
    }
    // Hand out what fits; the rest stays queued for the next call. (A
    // single-buffer output layout: the stand-in's output formats are interleaved.)
    const std::size_t take = std::min(capacityBytes, converter.queued.size());
    if (take > 0) {
        std::memcpy(output.list.buffers[0].data, converter.queued.data(), take);
    }
    // Erases the handed-out bytes from the front, so the remainder leads the next call.
    converter.queued.erase(converter.queued.begin(), converter.queued.begin() + static_cast<std::ptrdiff_t>(take));
    // For example, 882 bytes of mono Int16 become 441 frames.
    pcmSetFrameLength(output, static_cast<std::uint32_t>(take / outFrameBytes));
    return status;
}

}  // namespace tembril::platform

// ---- Stand-in controls ----------------------------------------------------------------------------------

namespace tembril::standin {

// The faults are copied into the buffer and armed only when a PCM copy from that buffer succeeds.
std::shared_ptr<platform::SampleBuffer> makeSampleBuffer(SampleBufferSpec spec) {
    auto buffer = std::make_shared<platform::SampleBuffer>();
    if (spec.format) {
        buffer->description = platform::FormatDescription{*spec.format};
    }
    // When the format is missing or has 0 channels, one channel is assumed for counting samples.
    const std::size_t channels = spec.format && spec.format->channels > 0 ? spec.format->channels : 1;
    // Without an explicit count, the sample count is derived from the data. For example, 960
    // samples in stereo give 480.
    buffer->numSamples = spec.numSamples.value_or(static_cast<std::int64_t>(spec.samples.size() / channels));
    buffer->samples = std::move(spec.samples);
    buffer->copyStatus = spec.copyStatus;
    buffer->faults.refuseOutputBuffer = spec.refuseOutputBuffer;
    buffer->faults.conversionError = std::move(spec.conversionError);
    buffer->faults.zeroOutput = spec.zeroOutput;
    buffer->faults.extraInputRequests = spec.extraInputRequests;
    return buffer;
}

std::uint64_t convertersMade() { return platform::converterCount.load(); }

// Returns a copy taken under the lock, so the caller never sees a vector that is still being
// written.
std::vector<InputRequest> lastConversionInputs() {
    platform::InputRecord& last = platform::lastInputs();
    std::lock_guard lock(last.mutex);
    return last.requests;
}

SineSource::SineSource(double frequency, double amplitude, double sampleRate, std::uint32_t framesPerBuffer)
    : frequency_(frequency), amplitude_(amplitude), sampleRate_(sampleRate), framesPerBuffer_(framesPerBuffer) {}

// position_ is kept between calls, so consecutive buffers continue the same wave. At 48 kHz with
// 480 frames per buffer, the second buffer starts at 0.01 s.
std::vector<float> SineSource::nextSamples() {
    std::vector<float> samples(framesPerBuffer_);
    for (std::uint32_t i = 0; i < framesPerBuffer_; ++i, ++position_) {
        const double t = static_cast<double>(position_) / sampleRate_;
        samples[i] = static_cast<float>(amplitude_ * std::sin(2.0 * std::numbers::pi * frequency_ * t));
    }
    return samples;
}

// Only the sample rate is set on the format; its other fields keep their defaults.
std::shared_ptr<platform::SampleBuffer> SineSource::next() {
    FormatSpec format;
    format.sampleRate = sampleRate_;
    SampleBufferSpec spec;
    spec.format = format;
    spec.samples = nextSamples();
    return makeSampleBuffer(std::move(spec));
}

}  // namespace tembril::standin
