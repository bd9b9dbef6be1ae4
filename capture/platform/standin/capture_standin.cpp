// Linux stand-in for the capture framework, the screen-recording permission
// and the process services of the capture run. Its behaviour in one run is
// chosen by a scenario (capture_scenario.hpp); each platform call can be
// recorded in a trace file. Test equipment only; never shipped.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_stream_delegate.hpp"
#include "capture_scenario.hpp"
#include "platform/capture.hpp"
#include "platform/dispatch.hpp"
#include "standin_control.hpp"

namespace tembril::standin {
namespace {

using Clock = std::chrono::steady_clock;

// Objects of the stand-in live until the process ends (threads may still use
// them while it exits), so none of them is ever destroyed.
const Scenario& scenario() {
    static const Scenario* loaded = [] {
        const char* text = std::getenv("TEMBRIL_STANDIN_SCENARIO");
        try {
            return new Scenario(parseScenario(text ? text : ""));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "stand-in: bad scenario: %s\n", e.what());
            _exit(70);
        }
    }();
    return *loaded;
}

std::mutex& traceMutex() {
    static auto* m = new std::mutex;
    return *m;
}

void trace(const std::string& line) {
    static const char* path = std::getenv("TEMBRIL_STANDIN_TRACE");
    if (path == nullptr || *path == '\0') return;
    std::lock_guard lock(traceMutex());
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

// Completion callbacks that the framework never calls are kept, not dropped.
void keepForever(std::function<void()> callback) {
    static auto* kept = new std::vector<std::function<void()>>;
    static auto* m = new std::mutex;
    std::lock_guard lock(*m);
    kept->push_back(std::move(callback));
}

// Runs `work` after `delaySeconds` on a thread of the framework's own.
void onFrameworkQueue(double delaySeconds, std::function<void()> work) {
    std::thread([delaySeconds, work = std::move(work)] {
        if (delaySeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delaySeconds));
        work();
    }).detach();
}

platform::StreamError toStreamError(const ScenarioError& e) {
    platform::StreamError error;
    error.domain = e.domain;
    error.code = e.code;
    error.localizedDescription = e.description;
    for (const auto& entry : e.userInfo) {
        error.userInfo.push_back(platform::UserInfoEntry{entry.key, entry.value, entry.isText});
    }
    return error;
}

std::atomic<int> streamsMade{0};

}  // namespace
}  // namespace tembril::standin

namespace tembril::platform {

using standin::trace;

struct Display {
    int number;  // 1-based, in the content's order
};

struct ContentFilter {
    DisplayRef display;
};

struct Stream {
    int number = 0;
    standin::StreamBehaviour behaviour;
    int displayNumber = 0;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    QueueRef audioQueue;
    QueueRef videoQueue;
    std::weak_ptr<AudioStreamDelegate> delegate;
    std::weak_ptr<AudioStreamDelegate> audioOutput;
    std::weak_ptr<AudioStreamDelegate> screenOutput;
};

namespace {

// Delivers a running stream's sample buffers (10 ms of 48 kHz float audio on
// the audio queue, one screen frame a second on the video queue) and its
// scheduled failures, until it is stopped.
void deliver(StreamRef stream) {
    using namespace std::chrono;
    standin::SineSource sine(440.0, 0.5);
    const auto start = standin::Clock::now();
    auto nextAudio = start;
    auto nextScreen = start;
    std::vector<standin::ScheduledFailure> failures = stream->behaviour.failures;
    std::stable_sort(failures.begin(), failures.end(),
                     [](const auto& a, const auto& b) { return a.afterSeconds < b.afterSeconds; });
    std::size_t nextFailure = 0;
    bool failed = false;

    std::unique_lock lock(stream->mutex);
    const QueueRef audioQueue = stream->audioQueue;
    const QueueRef videoQueue = stream->videoQueue;
    const auto audioOutput = stream->audioOutput;
    const auto screenOutput = stream->screenOutput;
    for (;;) {
        if (stream->stopped) return;
        auto failureAt = nextFailure < failures.size()
                             ? start + duration_cast<standin::Clock::duration>(
                                           duration<double>(failures[nextFailure].afterSeconds))
                             : standin::Clock::time_point::max();
        if (failed && nextFailure >= failures.size()) return;
        auto wakeAt = failureAt;
        if (!failed) wakeAt = std::min({wakeAt, nextAudio, nextScreen});
        stream->wake.wait_until(lock, wakeAt, [&] { return stream->stopped; });
        if (stream->stopped) return;
        const auto now = standin::Clock::now();
        if (now >= failureAt) {
            const standin::ScheduledFailure failure = failures[nextFailure++];
            failed = true;
            lock.unlock();
            trace("stream " + std::to_string(stream->number) + " stopped with error");
            if (auto delegate = stream->delegate.lock()) {
                delegate->streamDidStopWithError(*stream, standin::toStreamError(failure.error));
            }
            lock.lock();
            continue;
        }
        if (failed) continue;
        if (now >= nextAudio) {
            nextAudio = std::max(nextAudio + 10ms, now - 50ms);
            if (stream->behaviour.audio && audioQueue) {
                auto buffer = sine.next();
                async(audioQueue, [audioOutput, buffer] {
                    if (auto output = audioOutput.lock()) output->streamDidOutputSampleBuffer(*buffer, OutputType::Audio);
                });
            }
        }
        if (now >= nextScreen) {
            nextScreen = std::max(nextScreen + 1s, now);
            if (videoQueue) {
                standin::SampleBufferSpec spec;
                spec.format = std::nullopt;  // a screen frame carries no audio format
                auto frame = standin::makeSampleBuffer(spec);
                async(videoQueue, [screenOutput, frame] {
                    if (auto output = screenOutput.lock()) output->streamDidOutputSampleBuffer(*frame, OutputType::Screen);
                });
            }
        }
    }
}

std::string flag(bool value) { return value ? "1" : "0"; }

}  // namespace

bool preflightScreenCaptureAccess() {
    trace("preflight");
    return standin::scenario().permissionGranted;
}

bool requestScreenCaptureAccess() {
    trace("request");
    return standin::scenario().permissionGranted;
}

void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly, ShareableContentHandler completion) {
    const auto& s = standin::scenario();
    trace("content excludeDesktopWindows=" + flag(excludeDesktopWindows) +
          " onScreenWindowsOnly=" + flag(onScreenWindowsOnly));
    standin::onFrameworkQueue(s.contentDelaySeconds, [&s, completion = std::move(completion)] {
        if (s.contentError) {
            completion({}, standin::toStreamError(*s.contentError));
            return;
        }
        std::vector<DisplayRef> displays;
        for (int i = 1; i <= s.displays; ++i) displays.push_back(std::make_shared<Display>(Display{i}));
        completion(std::move(displays), std::nullopt);
    });
}

ContentFilterRef makeDisplayFilter(const DisplayRef& display) {
    trace("filter display=" + std::to_string(display->number) + " excludingWindows=0");
    return std::make_shared<ContentFilter>(ContentFilter{display});
}

StreamRef makeStream(const ContentFilterRef& filter, const StreamConfiguration& c,
                     const std::shared_ptr<AudioStreamDelegate>& delegate) {
    auto stream = std::make_shared<Stream>();
    stream->number = ++standin::streamsMade;
    stream->behaviour = standin::scenario().stream(stream->number);
    stream->displayNumber = filter->display->number;
    stream->delegate = delegate;
    trace("stream " + std::to_string(stream->number) + " display=" + std::to_string(stream->displayNumber) +
          " capturesAudio=" + flag(c.capturesAudio) + " excludesCurrentProcessAudio=" +
          flag(c.excludesCurrentProcessAudio) + " width=" + std::to_string(c.width) +
          " height=" + std::to_string(c.height) + " minimumFrameInterval=" +
          std::to_string(c.minimumFrameInterval.value) + "/" + std::to_string(c.minimumFrameInterval.timescale) +
          " sampleRate=" + std::to_string(c.sampleRate) + " channelCount=" + std::to_string(c.channelCount));
    return stream;
}

bool addStreamOutput(const StreamRef& stream, const std::shared_ptr<AudioStreamDelegate>& output, OutputType type,
                     const QueueRef& sampleHandlerQueue, std::optional<StreamError>& error) {
    const bool audio = type == OutputType::Audio;
    trace("add-output stream=" + std::to_string(stream->number) + " type=" + (audio ? "audio" : "screen"));
    const auto& failure = audio ? stream->behaviour.audioAddError : stream->behaviour.screenAddError;
    if (failure) {
        if (*failure) error = standin::toStreamError(**failure);
        return false;
    }
    std::lock_guard lock(stream->mutex);
    (audio ? stream->audioQueue : stream->videoQueue) = sampleHandlerQueue;
    (audio ? stream->audioOutput : stream->screenOutput) = output;
    return true;
}

void startCapture(const StreamRef& stream, CompletionHandler completion) {
    trace("start stream=" + std::to_string(stream->number));
    standin::onFrameworkQueue(stream->behaviour.startDelaySeconds, [stream, completion = std::move(completion)] {
        if (stream->behaviour.startError) {
            completion(standin::toStreamError(*stream->behaviour.startError));
            return;
        }
        std::thread(deliver, stream).detach();
        completion(std::nullopt);
    });
}

void stopCapture(const StreamRef& stream, CompletionHandler completion) {
    trace("stop stream=" + std::to_string(stream->number));
    {
        std::lock_guard lock(stream->mutex);
        stream->stopped = true;
    }
    stream->wake.notify_all();
    if (stream->behaviour.stopHangs) {
        standin::keepForever([completion = std::move(completion)] { (void)completion; });
        return;
    }
    standin::onFrameworkQueue(0.01, [stream, completion = std::move(completion)] {
        completion(stream->behaviour.stopError ? std::optional(standin::toStreamError(*stream->behaviour.stopError))
                                               : std::nullopt);
    });
}

struct Activity {
    std::uint64_t options;
};

ActivityRef beginActivity(std::uint64_t options, const std::string& reason) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(options));
    trace(std::string("activity-begin options=") + hex + " reason=" + reason);
    return std::make_shared<Activity>(Activity{options});
}

void endActivity(const ActivityRef& activity) {
    (void)activity;
    trace("activity-end");
}

void detachNewThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

std::size_t readAvailableStandardInput() {
    static char buffer[65536];
    for (;;) {
        ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace tembril::platform
