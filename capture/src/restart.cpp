// Stream errors and the automatic restart of the capture stream.
#include "restart.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "audio_stream_delegate.hpp"
#include "begin_capture.hpp"
#include "capture_holder.hpp"
#include "status_line.hpp"

namespace tembril {

std::optional<std::int64_t> incrementBelowLimit(std::atomic<std::int64_t>& counter, std::int64_t limit) {
    std::int64_t current = counter.load();
    while (current < limit) {
        if (counter.compare_exchange_weak(current, current + 1)) {
            return current + 1;
        }
    }
    return std::nullopt;
}

std::int64_t takeAndReset(std::atomic<std::int64_t>& counter) { return counter.exchange(0); }

std::string quotedText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string userInfoText(const std::vector<platform::UserInfoEntry>& entries) {
    if (entries.empty()) {
        return "[:]";
    }
    std::string out = "[";
    bool first = true;
    for (const auto& entry : entries) {
        if (!first) out += ", ";
        first = false;
        out += quotedText(entry.key);
        out += ": ";
        out += entry.valueIsText ? quotedText(entry.value) : entry.value;
    }
    out += "]";
    return out;
}

std::string streamErrorLine(const platform::StreamError& error) {
    return "STREAM_ERROR domain=" + error.domain + " code=" + std::to_string(error.code) +
           " desc=" + error.localizedDescription + " userInfo=" + userInfoText(error.userInfo);
}

std::string restartFailedLine(const platform::StreamError& error) {
    return "STREAM_ERROR restart failed: domain=" + error.domain + " code=" + std::to_string(error.code) +
           " desc=" + error.localizedDescription;
}

std::string exhaustedLine(std::int64_t limit) {
    return "STREAM_ERROR exhausted " + std::to_string(limit) + " restart attempts \u2014 exiting";
}

namespace {

[[noreturn]] void exitAtOnce(const std::string& line) {
    writeStatusLine(line);
    _exit(1);
}

}  // namespace

void AudioStreamDelegate::streamDidStopWithError(const platform::Stream& /*stream*/,
                                                 const platform::StreamError& error) {
    writeStatusLine(streamErrorLine(error));
    if (std::optional<std::int64_t> n = incrementBelowLimit(restartAttempts, maxRestartAttempts)) {
        writeStatusLine("STREAM_RESTART attempt=" + std::to_string(*n) + "/" + std::to_string(maxRestartAttempts));
        scheduleRestart(*n);
        return;
    }
    exitAtOnce(exhaustedLine(maxRestartAttempts));
}

void AudioStreamDelegate::scheduleRestart(std::int64_t n) {
    std::weak_ptr<AudioStreamDelegate> weak = weak_from_this();
    platform::asyncAfter(platform::globalQueue(platform::QoS::UserInitiated), std::chrono::seconds(n), [weak] {
        if (std::shared_ptr<AudioStreamDelegate> self = weak.lock()) {
            self->restartStream();
        }
    });
}

void AudioStreamDelegate::restartStream() {
    platform::DisplayRef display = holder->display();
    platform::QueueRef audioQueue = display ? holder->audioQueue() : nullptr;
    platform::QueueRef videoQueue = audioQueue ? holder->videoQueue() : nullptr;
    if (!display || !audioQueue || !videoQueue) {
        exitAtOnce("STREAM_ERROR cannot restart \u2014 missing display/queues");
    }
    platform::runTask([display = std::move(display), self = shared_from_this(), audioQueue = std::move(audioQueue),
                       videoQueue = std::move(videoQueue)]() mutable {
        attemptRestart(std::move(display), std::move(self), std::move(audioQueue), std::move(videoQueue));
    });
}

void AudioStreamDelegate::attemptRestart(platform::DisplayRef display, std::shared_ptr<AudioStreamDelegate> delegate,
                                         platform::QueueRef audioQueue, platform::QueueRef videoQueue) {
    platform::StreamError error;
    platform::StreamRef stream = makeCaptureStream(display, delegate, audioQueue, videoQueue, error);
    if (stream) {
        std::optional<platform::StreamError> startError = startCaptureAndWait(stream);
        if (!startError) {
            delegate->holder->setStream(std::move(stream));
            const std::int64_t attempts = takeAndReset(delegate->restartAttempts);
            writeStatusLine("STREAM_RESTARTED successfully after attempt " + std::to_string(attempts));
            return;
        }
        error = std::move(*startError);
        stream.reset();
    }
    writeStatusLine(restartFailedLine(error));
    if (std::optional<std::int64_t> n = incrementBelowLimit(delegate->restartAttempts, delegate->maxRestartAttempts)) {
        delegate->scheduleRestart(*n);
        return;
    }
    exitAtOnce(exhaustedLine(delegate->maxRestartAttempts));
}

}  // namespace tembril
