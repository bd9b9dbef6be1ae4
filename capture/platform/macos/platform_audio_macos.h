// The sample-buffer types of the macOS platform layer, shared by the audio
// functions and the stream bridge. Included only by .mm files.
#pragma once

#import <CoreMedia/CoreMedia.h>

namespace tembril::platform {

struct FormatDescription {
    CMFormatDescriptionRef description;  // not owned
};

// A sample buffer that the capture hands to the stream output; lives for the
// length of that call.
struct SampleBuffer {
    CMSampleBufferRef buffer;  // not owned
    mutable FormatDescription description{nullptr};
};

}  // namespace tembril::platform
