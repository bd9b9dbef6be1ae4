#include "audio_stream_delegate.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include "capture_holder.hpp"
#include "constants.hpp"
#include "non_blocking_stdout_writer.hpp"
#include "status_line.hpp"

namespace tembril {

std::shared_ptr<AudioStreamDelegate> AudioStreamDelegate::make(std::shared_ptr<NonBlockingStdoutWriter> stdoutWriter,
                                                               std::shared_ptr<CaptureHolder> holder) {
    return std::shared_ptr<AudioStreamDelegate>(new AudioStreamDelegate(std::move(stdoutWriter), std::move(holder)));
}

AudioStreamDelegate::AudioStreamDelegate(std::shared_ptr<NonBlockingStdoutWriter> stdoutWriter,
                                         std::shared_ptr<CaptureHolder> holder)
    : converter(nullptr),
      outputFormat(platform::makeInt16Format(TARGET_SAMPLE_RATE, static_cast<std::uint32_t>(TARGET_CHANNELS), true)),
      stdoutWriter(std::move(stdoutWriter)),
      holder(std::move(holder)),
      frameCount(0),
      maxRestartAttempts(3),
      restartAttempts(0) {}

std::int64_t AudioStreamDelegate::getFrameCount() const { return frameCount.load(std::memory_order_relaxed); }

std::optional<std::uint32_t> outputFrameCapacity(std::uint32_t frames, double inputSampleRate) {
    const double ratio = TARGET_SAMPLE_RATE / inputSampleRate;
    const double capacity = static_cast<double>(frames) * ratio + 1.0;
    if (!std::isfinite(capacity) || capacity < 0.0 ||
        capacity >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()) + 1.0) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(capacity);
}

void AudioStreamDelegate::streamDidOutputSampleBuffer(const platform::SampleBuffer& sampleBuffer,
                                                      platform::OutputType type) {
    // 1. Only audio is kept; screen frames are dropped here.
    if (type != platform::OutputType::Audio) {
        return;
    }

    // 2. Format description.
    const platform::FormatDescription* description = platform::sampleBufferFormatDescription(sampleBuffer);
    if (description == nullptr) {
        writeStatusLine("DEBUG: No format description on audio sample buffer");
        return;
    }

    // 3. A fresh input format for every buffer.
    const platform::AudioFormatRef inputFormat = platform::makeAudioFormat(*description);
    if (!inputFormat) {
        return;  // a description the platform cannot read as a format
    }

    // 4. Frame count. It is used as an unsigned 32-bit capacity and as a signed
    // 32-bit copy count, so a count outside 1 ... 2^31 - 1 drops the buffer.
    const std::int64_t numSamples = platform::sampleBufferNumSamples(sampleBuffer);
    if (numSamples <= 0 || numSamples > std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    const auto frames = static_cast<std::uint32_t>(numSamples);

    // 5. Input buffer.
    const platform::PcmBufferRef inputBuffer = platform::makePcmBuffer(inputFormat, frames);
    if (!inputBuffer) {
        writeStatusLine("DEBUG: Failed to allocate input PCM buffer (format: " +
                        platform::formatDescriptionText(*inputFormat) + ")");
        return;
    }

    // 6.
    platform::pcmSetFrameLength(*inputBuffer, frames);

    // 7. Copy the samples.
    const std::int32_t status = platform::sampleBufferCopyPcmData(sampleBuffer, 0, static_cast<std::int32_t>(frames),
                                                                  platform::pcmMutableAudioBufferList(*inputBuffer));
    if (status != 0) {
        writeStatusLine("DEBUG: CMSampleBufferCopyPCMData failed with status " + std::to_string(status));
        return;
    }

    // 8. Converter: kept while the input formats are equal in value.
    if (!converter || !platform::formatIsEqual(*platform::converterInputFormat(*converter), *inputFormat)) {
        converter = platform::makeConverter(inputFormat, outputFormat);
    }

    // 9.
    if (!converter) {
        writeStatusLine("DEBUG: Failed to create AVAudioConverter from " + platform::formatDescriptionText(*inputFormat) +
                        " to " + platform::formatDescriptionText(*outputFormat));
        return;
    }

    // 10. Output capacity; a rate that gives no representable capacity drops the buffer.
    const std::optional<std::uint32_t> capacity = outputFrameCapacity(frames, platform::formatSampleRate(*inputFormat));
    if (!capacity) {
        return;
    }

    // 11. Output buffer.
    const platform::PcmBufferRef outputBuffer = platform::makePcmBuffer(outputFormat, *capacity);
    if (!outputBuffer) {
        return;
    }

    // 12. Conversion. The input block hands the whole buffer over once, then
    // has no data now; the converter is never flushed.
    std::optional<platform::ConverterError> error;
    bool handedOver = false;
    platform::converterConvert(*converter, *outputBuffer, error, [&](std::uint32_t) -> platform::ConverterInput {
        if (handedOver) {
            return {platform::ConverterInputStatus::NoDataNow, nullptr};
        }
        handedOver = true;
        return {platform::ConverterInputStatus::HaveData, inputBuffer};
    });

    // 13. Outcome.
    if (error) {
        writeStatusLine("DEBUG: Audio conversion error: " + error->localizedDescription);
        return;
    }
    const std::uint32_t outFrames = platform::pcmFrameLength(*outputBuffer);
    if (outFrames == 0) {
        return;
    }
    const std::int16_t* samples = platform::pcmInt16FirstChannel(*outputBuffer);
    if (samples == nullptr) {
        return;
    }
    stdoutWriter->write(std::as_bytes(std::span<const std::int16_t>(samples, outFrames)));
    frameCount.fetch_add(outFrames, std::memory_order_relaxed);
}

}  // namespace tembril
