// Linux stand-in for the capture framework, the screen-recording permission
// and the process services of the capture run. Its behaviour in one run is
// chosen by a scenario (capture_scenario.hpp); each platform call can be
// recorded in a trace file. Test equipment only; never shipped.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// The framework's own queue: one thread, made once, that runs timed work in
// order of its due time. Completion callbacks, stream errors and the pacing
// of the simulated streams all run here, so the stand-in makes no threads
// while the program runs (or ends).
class FrameworkQueue {
public:
    void after(Clock::duration delay, std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            due_.emplace(Clock::now() + delay, std::move(work));
        }
        wake_.notify_one();
    }

    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (due_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = due_.begin();
            if (Clock::now() < first->first) {
                wake_.wait_until(lock, first->first);
                continue;
            }
            std::function<void()> work = std::move(first->second);
            due_.erase(first);
            lock.unlock();
            work();
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, std::function<void()>> due_;
};

FrameworkQueue& frameworkQueue() {
    static FrameworkQueue* queue = [] {
        auto* q = new FrameworkQueue;
        std::thread([q] { q->loop(); }).detach();
        return q;
    }();
    return *queue;
}

void onFrameworkQueue(double delaySeconds, std::function<void()> work) {
    frameworkQueue().after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delaySeconds)),
                           std::move(work));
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

struct Configuration {
    StreamConfiguration settings;
};

struct Stream {
    int number = 0;
    standin::StreamBehaviour behaviour;
    std::weak_ptr<AudioStreamDelegate> delegate;

    // Set while the stream is built, before it starts.
    QueueRef audioQueue;
    QueueRef videoQueue;
    std::weak_ptr<AudioStreamDelegate> audioOutput;
    std::weak_ptr<AudioStreamDelegate> screenOutput;

    std::atomic<bool> stopped{false};

    // Touched only on the framework queue once the stream runs.
    standin::SineSource sine{440.0, 0.5};
    standin::Clock::time_point startedAt;
    std::int64_t ticks = 0;
    bool failed = false;
};

namespace {

// A running stream's pacing, on the framework queue: every 10 ms one audio
// buffer (10 ms of 48 kHz float samples) goes to the audio queue, every second
// one screen frame to the video queue, until the stream is stopped or fails.
void tick(const StreamRef& stream) {
    using namespace std::chrono;
    if (stream->stopped.load() || stream->failed) return;
    if (stream->behaviour.audio && stream->audioQueue) {
        auto buffer = stream->sine.next();
        async(stream->audioQueue, [output = stream->audioOutput, buffer] {
            if (auto o = output.lock()) o->streamDidOutputSampleBuffer(*buffer, OutputType::Audio);
        });
    }
    if (stream->ticks % 100 == 0 && stream->videoQueue) {
        standin::SampleBufferSpec spec;
        spec.format = std::nullopt;  // a screen frame carries no audio format
        auto frame = standin::makeSampleBuffer(spec);
        async(stream->videoQueue, [output = stream->screenOutput, frame] {
            if (auto o = output.lock()) o->streamDidOutputSampleBuffer(*frame, OutputType::Screen);
        });
    }
    ++stream->ticks;
    const auto next = stream->startedAt + stream->ticks * 10ms;
    const auto delay = std::max(standin::Clock::duration::zero(), next - standin::Clock::now());
    standin::frameworkQueue().after(delay, [stream] { tick(stream); });
}

// The stream stops with `error`; the delegate hears of it on the framework queue.
void fail(const StreamRef& stream, const StreamError& error) {
    if (stream->stopped.load()) return;
    stream->failed = true;
    trace("stream " + std::to_string(stream->number) + " stopped with error");
    if (auto delegate = stream->delegate.lock()) {
        delegate->streamDidStopWithError(*stream, error);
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
            completion({}, *s.contentError);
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

ConfigurationRef makeStreamConfiguration(const StreamConfiguration& settings) {
    return std::make_shared<Configuration>(Configuration{settings});
}

StreamRef makeStream(const ContentFilterRef& filter, const ConfigurationRef& configuration,
                     const std::shared_ptr<AudioStreamDelegate>& delegate) {
    const StreamConfiguration& c = configuration->settings;
    auto stream = std::make_shared<Stream>();
    stream->number = ++standin::streamsMade;
    stream->behaviour = standin::scenario().stream(stream->number);
    stream->delegate = delegate;
    trace("stream " + std::to_string(stream->number) + " display=" + std::to_string(filter->display->number) +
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
        if (*failure) error = **failure;
        return false;
    }
    (audio ? stream->audioQueue : stream->videoQueue) = sampleHandlerQueue;
    (audio ? stream->audioOutput : stream->screenOutput) = output;
    return true;
}

void startCapture(const StreamRef& stream, CompletionHandler completion) {
    trace("start stream=" + std::to_string(stream->number));
    standin::onFrameworkQueue(stream->behaviour.startDelaySeconds, [stream, completion = std::move(completion)] {
        if (stream->behaviour.startError) {
            completion(*stream->behaviour.startError);
            return;
        }
        stream->startedAt = standin::Clock::now();
        for (const auto& failure : stream->behaviour.failures) {
            standin::onFrameworkQueue(failure.afterSeconds, [stream, error = failure.error] { fail(stream, error); });
        }
        tick(stream);
        completion(std::nullopt);
    });
}

void stopCapture(const StreamRef& stream, CompletionHandler completion) {
    trace("stop stream=" + std::to_string(stream->number));
    stream->stopped.store(true);
    if (stream->behaviour.stopHangs) {
        standin::keepForever([completion = std::move(completion)] { (void)completion; });
        return;
    }
    standin::onFrameworkQueue(0.01, [stream, completion = std::move(completion)] {
        completion(stream->behaviour.stopError);
    });
}

struct Activity {};

ActivityRef beginActivity(std::uint64_t options, const std::string& reason) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(options));
    trace(std::string("activity-begin options=") + hex + " reason=" + reason);
    return std::make_shared<Activity>();
}

void endActivity(const ActivityRef& activity) {
    (void)activity;
    trace("activity-end");
}

void detachNewThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace tembril::platform
