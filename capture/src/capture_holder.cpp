#include "capture_holder.hpp"

#include "audio_stream_delegate.hpp"

namespace tembril {

CaptureHolder::~CaptureHolder() {
    stream_.reset();
    display_.reset();
    delegate_.reset();
    audioQueue_.reset();
    videoQueue_.reset();
}

// Each setter swaps under the lock; `value` then holds the previous reference
// and releases it when the setter returns, after the lock was let go.
platform::StreamRef CaptureHolder::stream() const { return read(stream_); }
void CaptureHolder::setStream(platform::StreamRef value) { replace(stream_, value); }

platform::DisplayRef CaptureHolder::display() const { return read(display_); }
void CaptureHolder::setDisplay(platform::DisplayRef value) { replace(display_, value); }

std::shared_ptr<AudioStreamDelegate> CaptureHolder::delegate() const { return read(delegate_); }
void CaptureHolder::setDelegate(std::shared_ptr<AudioStreamDelegate> value) { replace(delegate_, value); }

platform::QueueRef CaptureHolder::audioQueue() const { return read(audioQueue_); }
void CaptureHolder::setAudioQueue(platform::QueueRef value) { replace(audioQueue_, value); }

platform::QueueRef CaptureHolder::videoQueue() const { return read(videoQueue_); }
void CaptureHolder::setVideoQueue(platform::QueueRef value) { replace(videoQueue_, value); }

}  // namespace tembril
