// The shared record of what outlives a single capture stream.
#pragma once

#include <memory>
#include <mutex>

#include "platform/capture.hpp"
#include "platform/dispatch.hpp"

namespace tembril {

class AudioStreamDelegate;

// Each member is read and replaced under the holder's mutex, held only for the
// copy or the swap; a replaced reference is released after the mutex is let go.
class CaptureHolder {
public:
    CaptureHolder() = default;
    ~CaptureHolder();  // releases the five references in member order

    CaptureHolder(const CaptureHolder&) = delete;
    CaptureHolder& operator=(const CaptureHolder&) = delete;

    platform::StreamRef stream() const;
    void setStream(platform::StreamRef value);

    platform::DisplayRef display() const;
    void setDisplay(platform::DisplayRef value);

    std::shared_ptr<AudioStreamDelegate> delegate() const;
    void setDelegate(std::shared_ptr<AudioStreamDelegate> value);

    platform::QueueRef audioQueue() const;
    void setAudioQueue(platform::QueueRef value);

    platform::QueueRef videoQueue() const;
    void setVideoQueue(platform::QueueRef value);

private:
    template <class T>
    T read(const T& member) const {
        std::lock_guard lock(mutex_);
        return member;
    }
    template <class T>
    void replace(T& member, T& value) {
        std::lock_guard lock(mutex_);
        member.swap(value);
    }

    mutable std::mutex mutex_;
    platform::StreamRef stream_;
    platform::DisplayRef display_;
    std::shared_ptr<AudioStreamDelegate> delegate_;
    platform::QueueRef audioQueue_;
    platform::QueueRef videoQueue_;
};

}  // namespace tembril
