// CoreMedia and AVFAudio on macOS: each function is one framework call.
#import <AVFAudio/AVFAudio.h>
#import <CoreMedia/CoreMedia.h>

#include "platform/audio.hpp"
#include "platform_audio_macos.h"

namespace tembril::platform {

// ---- Sample buffers ------------------------------------------------------------------

const FormatDescription* sampleBufferFormatDescription(const SampleBuffer& buffer) {
    // Not owned: valid as long as the sample buffer (Get rule).
    buffer.description.description = CMSampleBufferGetFormatDescription(buffer.buffer);
    return buffer.description.description != nullptr ? &buffer.description : nullptr;
}

std::int64_t sampleBufferNumSamples(const SampleBuffer& buffer) {
    return static_cast<std::int64_t>(CMSampleBufferGetNumSamples(buffer.buffer));
}

std::int32_t sampleBufferCopyPcmData(const SampleBuffer& buffer, std::int32_t frameOffset, std::int32_t frameCount,
                                     AudioBufferList* list) {
    return CMSampleBufferCopyPCMDataIntoAudioBufferList(buffer.buffer, frameOffset, frameCount,
                                                        reinterpret_cast<::AudioBufferList*>(list));
}

// ---- Formats ---------------------------------------------------------------------------

struct AudioFormat {
    AVAudioFormat* format;
};

AudioFormatRef makeAudioFormat(const FormatDescription& description) {
    AVAudioFormat* format = [[AVAudioFormat alloc] initWithCMAudioFormatDescription:description.description];
    if (format == nil) {
        return nullptr;
    }
    return std::make_shared<const AudioFormat>(AudioFormat{format});
}

AudioFormatRef makeInt16Format(double sampleRate, std::uint32_t channels, bool interleaved) {
    AVAudioFormat* format = [[AVAudioFormat alloc] initWithCommonFormat:AVAudioPCMFormatInt16
                                                             sampleRate:sampleRate
                                                               channels:channels
                                                            interleaved:interleaved];
    if (format == nil) {
        return nullptr;
    }
    return std::make_shared<const AudioFormat>(AudioFormat{format});
}

bool formatIsEqual(const AudioFormat& a, const AudioFormat& b) { return [a.format isEqual:b.format]; }

double formatSampleRate(const AudioFormat& format) { return format.format.sampleRate; }

std::string formatDescriptionText(const AudioFormat& format) {
    const char* text = format.format.description.UTF8String;
    return text != nullptr ? text : "";
}

// ---- PCM buffers --------------------------------------------------------------------------

struct PcmBuffer {
    AVAudioPCMBuffer* buffer;
};

PcmBufferRef makePcmBuffer(const AudioFormatRef& format, std::uint32_t frameCapacity) {
    AVAudioPCMBuffer* buffer = [[AVAudioPCMBuffer alloc] initWithPCMFormat:format->format frameCapacity:frameCapacity];
    if (buffer == nil) {
        return nullptr;
    }
    return std::make_shared<PcmBuffer>(PcmBuffer{buffer});
}

std::uint32_t pcmFrameLength(const PcmBuffer& buffer) { return buffer.buffer.frameLength; }

void pcmSetFrameLength(PcmBuffer& buffer, std::uint32_t frames) { buffer.buffer.frameLength = frames; }

AudioBufferList* pcmMutableAudioBufferList(PcmBuffer& buffer) {
    // An opaque handle on the portable side; turned back in sampleBufferCopyPcmData.
    return reinterpret_cast<AudioBufferList*>(buffer.buffer.mutableAudioBufferList);
}

const std::int16_t* pcmInt16FirstChannel(const PcmBuffer& buffer) {
    int16_t* const* channels = buffer.buffer.int16ChannelData;
    return channels != nullptr ? channels[0] : nullptr;
}

// ---- Converter ---------------------------------------------------------------------------------

struct Converter {
    AVAudioConverter* converter;
};

ConverterRef makeConverter(const AudioFormatRef& from, const AudioFormatRef& to) {
    AVAudioConverter* converter = [[AVAudioConverter alloc] initFromFormat:from->format toFormat:to->format];
    if (converter == nil) {
        return nullptr;
    }
    return std::make_shared<Converter>(Converter{converter});
}

AudioFormatRef converterInputFormat(const Converter& converter) {
    return std::make_shared<const AudioFormat>(AudioFormat{converter.converter.inputFormat});
}

ConverterOutputStatus converterConvert(Converter& converter, PcmBuffer& output, std::optional<ConverterError>& error,
                                       const ConverterInputBlock& input) {
    // The block is used only during this call; it reaches the portable input
    // block through a pointer.
    const ConverterInputBlock* inputBlock = &input;
    NSError* failure = nil;
    const AVAudioConverterOutputStatus status = [converter.converter
        convertToBuffer:output.buffer
                  error:&failure
     withInputFromBlock:^AVAudioBuffer* _Nullable(AVAudioPacketCount packets, AVAudioConverterInputStatus* outStatus) {
       ConverterInput answer = (*inputBlock)(packets);
       *outStatus = static_cast<AVAudioConverterInputStatus>(answer.status);
       return answer.buffer ? answer.buffer->buffer : nil;
     }];
    if (failure != nil) {
        const char* text = failure.localizedDescription.UTF8String;
        error = ConverterError{text != nullptr ? text : ""};
    }
    return static_cast<ConverterOutputStatus>(status);
}

}  // namespace tembril::platform
