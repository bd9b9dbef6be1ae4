#include "run.hpp"

#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>

#include "audio_stream_delegate.hpp"
#include "begin_capture.hpp"
#include "capture_holder.hpp"
#include "non_blocking_stdout_writer.hpp"
#include "standard_input.hpp"
#include "status_line.hpp"

namespace tembril {
namespace {

// Everything a capture run makes. It is never destroyed: the process ends right
// after the run, while other threads may still use these objects.
struct RunObjects {
    platform::SemaphoreRef shutdown;
    std::shared_ptr<CaptureHolder> holder;
    std::shared_ptr<NonBlockingStdoutWriter> writer;
    std::shared_ptr<AudioStreamDelegate> delegate;
    platform::QueueRef audioQueue;
    platform::QueueRef videoQueue;
    platform::ActivityRef activity;
    platform::TimerSourceRef heartbeat;
};

// The run's objects, reachable until the process ends.
RunObjects* theRun = nullptr;

}  // namespace

void reportHeartbeat(const std::shared_ptr<AudioStreamDelegate>& delegate) {
    writeStatusLine("HEARTBEAT frames=" + std::to_string(delegate->getFrameCount()));
}

void endCapture(std::shared_ptr<CaptureHolder> holder) {
    platform::StreamRef stream = holder->stream();
    if (!stream) {
        return;
    }
    (void)stopCaptureAndWait(stream);
}

void watchStandardInput(std::shared_ptr<CaptureHolder> holder, std::shared_ptr<NonBlockingStdoutWriter> writer,
                        platform::ActivityRef activity, platform::SemaphoreRef shutdown) {
    while (readAvailable(STDIN_FILENO) != 0) {
    }
    platform::runTask([holder = std::move(holder)]() mutable { endCapture(std::move(holder)); });
    writer->close();
    platform::endActivity(activity);
    platform::semaphoreSignal(shutdown);
}

void run() {
    using namespace std::chrono_literals;
    auto* run = new RunObjects;  // kept for the life of the process
    theRun = run;

    run->shutdown = platform::makeSemaphore(0);
    run->holder = std::make_shared<CaptureHolder>();
    run->writer = std::make_shared<NonBlockingStdoutWriter>();
    run->delegate = AudioStreamDelegate::make(run->writer, run->holder);
    run->holder->setDelegate(run->delegate);
    run->audioQueue = platform::makeSerialQueue("com.brivel.pendra.tbr.audio", platform::QoS::UserInteractive);
    run->videoQueue = platform::makeSerialQueue("com.brivel.pendra.tbr.video", platform::QoS::Utility);
    run->holder->setAudioQueue(run->audioQueue);
    run->holder->setVideoQueue(run->videoQueue);
    run->activity = platform::beginActivity(platform::kActivityUserInitiated | platform::kActivityLatencyCritical |
                                                platform::kActivityIdleSystemSleepDisabled,
                                            "System audio capture active");

    platform::runTask([holder = run->holder, delegate = run->delegate, audioQueue = run->audioQueue,
                       videoQueue = run->videoQueue]() mutable {
        beginCapture(std::move(holder), std::move(delegate), std::move(audioQueue), std::move(videoQueue));
    });
    platform::detachNewThread([holder = run->holder, writer = run->writer, activity = run->activity,
                               shutdown = run->shutdown]() mutable {
        watchStandardInput(std::move(holder), std::move(writer), std::move(activity), std::move(shutdown));
    });

    run->heartbeat = platform::makeTimerSource(platform::globalQueue(platform::QoS::Utility));
    platform::timerSetSchedule(run->heartbeat, 30s, 30s, 0ns);
    platform::timerSetHandler(run->heartbeat, [delegate = run->delegate] { reportHeartbeat(delegate); });
    platform::timerResume(run->heartbeat);

    platform::semaphoreWaitForever(run->shutdown);
    platform::timerCancel(run->heartbeat);
}

}  // namespace tembril
