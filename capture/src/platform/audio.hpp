// Audio: sample buffers and their format descriptions (CoreMedia), audio
// formats, PCM buffers and the audio converter (AVFAudio).
//
// A thin mirror of the calls the audio delegate makes. Opaque types, defined
// by each platform in its own folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tembril::platform {

// ---- Sample buffers (CoreMedia) ---------------------------------------------------

struct SampleBuffer;        // CMSampleBufferRef
struct FormatDescription;   // CMFormatDescriptionRef
struct AudioBufferList;     // AudioBufferList

// CMSampleBufferGetFormatDescription: null when the buffer has none. The
// pointer stays valid as long as the sample buffer.
const FormatDescription* sampleBufferFormatDescription(const SampleBuffer& buffer);

// CMSampleBufferGetNumSamples
std::int64_t sampleBufferNumSamples(const SampleBuffer& buffer);

// CMSampleBufferCopyPCMDataIntoAudioBufferList: status 0 (noErr) on success.
std::int32_t sampleBufferCopyPcmData(const SampleBuffer& buffer, std::int32_t frameOffset,
                                     std::int32_t frameCount, AudioBufferList* list);

// ---- Formats (AVAudioFormat) ----------------------------------------------------------

struct AudioFormat;
using AudioFormatRef = std::shared_ptr<const AudioFormat>;

// [[AVAudioFormat alloc] initWithCMAudioFormatDescription:]: a new object per call.
AudioFormatRef makeAudioFormat(const FormatDescription& description);

// [[AVAudioFormat alloc] initWithCommonFormat:AVAudioPCMFormatInt16
//   sampleRate:channels:interleaved:]
AudioFormatRef makeInt16Format(double sampleRate, std::uint32_t channels, bool interleaved);

// -[AVAudioFormat isEqual:]: value equality.
bool formatIsEqual(const AudioFormat& a, const AudioFormat& b);

// -[AVAudioFormat sampleRate]
double formatSampleRate(const AudioFormat& format);

// -[AVAudioFormat description]
std::string formatDescriptionText(const AudioFormat& format);

// ---- PCM buffers (AVAudioPCMBuffer) -------------------------------------------------------

struct PcmBuffer;
using PcmBufferRef = std::shared_ptr<PcmBuffer>;

// [[AVAudioPCMBuffer alloc] initWithPCMFormat:frameCapacity:]: null when none.
PcmBufferRef makePcmBuffer(const AudioFormatRef& format, std::uint32_t frameCapacity);

std::uint32_t pcmFrameLength(const PcmBuffer& buffer);              // frameLength
void pcmSetFrameLength(PcmBuffer& buffer, std::uint32_t frames);     // setFrameLength:
AudioBufferList* pcmMutableAudioBufferList(PcmBuffer& buffer);       // mutableAudioBufferList
// int16ChannelData[0]: the first channel's samples, or null when the buffer
// holds no 16-bit integer data.
const std::int16_t* pcmInt16FirstChannel(const PcmBuffer& buffer);

// ---- Converter (AVAudioConverter) -----------------------------------------------------------

struct Converter;
using ConverterRef = std::shared_ptr<Converter>;

// [[AVAudioConverter alloc] initFromFormat:toFormat:]: null when none.
ConverterRef makeConverter(const AudioFormatRef& from, const AudioFormatRef& to);

// -[AVAudioConverter inputFormat]
AudioFormatRef converterInputFormat(const Converter& converter);

// AVAudioConverterInputStatus
enum class ConverterInputStatus : std::int64_t { HaveData = 0, NoDataNow = 1, EndOfStream = 2 };

struct ConverterInput {
    ConverterInputStatus status;
    PcmBufferRef buffer;  // with HaveData only
};

// AVAudioConverterInputBlock: gets the number of packets asked for.
using ConverterInputBlock = std::function<ConverterInput(std::uint32_t packetsAsked)>;

// AVAudioConverterOutputStatus
enum class ConverterOutputStatus : std::int64_t { HaveData = 0, InputRanDry = 1, EndOfStream = 2, Error = 3 };

// NSError, as far as the conversion needs it.
struct ConverterError {
    std::string localizedDescription;
};

// -[AVAudioConverter convertToBuffer:error:withInputFromBlock:]. On failure
// `error` is set. The output buffer's frameLength is set by the call.
ConverterOutputStatus converterConvert(Converter& converter, PcmBuffer& output,
                                       std::optional<ConverterError>& error,
                                       const ConverterInputBlock& input);

}  // namespace tembril::platform
