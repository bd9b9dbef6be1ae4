// Dispatch on macOS: each function is one libdispatch call (ARC manages the
// dispatch objects, which are Objective-C objects here).
#include <fcntl.h>

#include <array>
#include <string>

#include "platform_macos.h"

namespace tembril::platform {

namespace {

dispatch_qos_class_t qosClass(QoS qos) {
    switch (qos) {
        case QoS::UserInteractive:
            return QOS_CLASS_USER_INTERACTIVE;
        case QoS::UserInitiated:
            return QOS_CLASS_USER_INITIATED;
        case QoS::Utility:
            return QOS_CLASS_UTILITY;
    }
    return QOS_CLASS_DEFAULT;
}

dispatch_time_t after(std::chrono::nanoseconds delay) {
    return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delay.count()));
}

}  // namespace

// ---- Queues --------------------------------------------------------------------

QueueRef makeSerialQueue(std::string_view label, QoS qos) {
    const std::string name(label);
    dispatch_queue_attr_t attr = dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, qosClass(qos), 0);
    return std::make_shared<Queue>(Queue{dispatch_queue_create(name.c_str(), attr)});
}

QueueRef globalQueue(QoS qos) {
    // Never destroyed: a stream error or a timer may still ask for a global
    // queue while the process exits and runs its static destructors.
    static const auto* queues = new std::array<QueueRef, 3>{
        std::make_shared<Queue>(Queue{dispatch_get_global_queue(QOS_CLASS_USER_INTERACTIVE, 0)}),
        std::make_shared<Queue>(Queue{dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0)}),
        std::make_shared<Queue>(Queue{dispatch_get_global_queue(QOS_CLASS_UTILITY, 0)}),
    };
    return (*queues)[static_cast<std::size_t>(qos)];
}

void async(const QueueRef& queue, std::function<void()> work) {
    dispatch_async(queue->queue, ^{
      work();
    });
}

void asyncAfter(const QueueRef& queue, std::chrono::nanoseconds delay, std::function<void()> work) {
    dispatch_after(after(delay), queue->queue, ^{
      work();
    });
}

// ---- Asynchronous tasks ----------------------------------------------------------

void runTask(std::function<void()> body) {
    // The shared pool: a global concurrent queue, never the main thread.
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0), ^{
      body();
    });
}

// ---- Semaphores --------------------------------------------------------------------

struct Semaphore {
    dispatch_semaphore_t semaphore;
};

SemaphoreRef makeSemaphore(long value) {
    return std::make_shared<Semaphore>(Semaphore{dispatch_semaphore_create(value)});
}

void semaphoreSignal(const SemaphoreRef& sem) { dispatch_semaphore_signal(sem->semaphore); }

void semaphoreWaitForever(const SemaphoreRef& sem) { dispatch_semaphore_wait(sem->semaphore, DISPATCH_TIME_FOREVER); }

// ---- Timer sources -------------------------------------------------------------------

struct TimerSource {
    dispatch_source_t source;
};

TimerSourceRef makeTimerSource(const QueueRef& queue) {
    return std::make_shared<TimerSource>(
        TimerSource{dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue->queue)});
}

void timerSetSchedule(const TimerSourceRef& timer, std::chrono::nanoseconds firstDelay,
                      std::chrono::nanoseconds interval, std::chrono::nanoseconds leeway) {
    dispatch_source_set_timer(timer->source, after(firstDelay), static_cast<uint64_t>(interval.count()),
                              static_cast<uint64_t>(leeway.count()));
}

void timerSetHandler(const TimerSourceRef& timer, std::function<void()> handler) {
    dispatch_source_set_event_handler(timer->source, ^{
      handler();
    });
}

void timerResume(const TimerSourceRef& timer) { dispatch_resume(timer->source); }

void timerCancel(const TimerSourceRef& timer) { dispatch_source_cancel(timer->source); }

// ---- Stream I/O channel ------------------------------------------------------------------

struct IoChannel {
    dispatch_io_t channel;
};

struct IoData {
    dispatch_data_t data;
};

IoDataRef makeIoDataCopy(const void* bytes, std::size_t size) {
    // The default destructor makes the data object copy the bytes.
    return std::make_shared<IoData>(IoData{dispatch_data_create(bytes, size, nullptr, DISPATCH_DATA_DESTRUCTOR_DEFAULT)});
}

IoChannelRef ioCreateStream(int fd, const QueueRef& cleanupQueue, std::function<void(int error)> cleanup) {
    // A write to a pipe whose reader has gone fails with EPIPE instead of
    // raising SIGPIPE (the channel's I/O threads are not the program's, so the
    // signal cannot be blocked on them).
    if (fd >= 0) {
        (void)fcntl(fd, F_SETNOSIGPIPE, 1);
    }
    dispatch_io_t channel = dispatch_io_create(DISPATCH_IO_STREAM, fd, cleanupQueue->queue, ^(int error) {
      cleanup(error);
    });
    return std::make_shared<IoChannel>(IoChannel{channel});
}

void ioSetLowWater(const IoChannelRef& channel, std::size_t bytes) {
    dispatch_io_set_low_water(channel->channel, bytes);
}

void ioWrite(const IoChannelRef& channel, const IoDataRef& data, const QueueRef& queue, IoWriteHandler handler) {
    dispatch_io_write(channel->channel, 0, data->data, queue->queue, ^(bool done, dispatch_data_t remaining, int error) {
      handler(done, remaining != nullptr ? dispatch_data_get_size(remaining) : 0, error);
    });
}

void ioClose(const IoChannelRef& channel, bool stop) {
    dispatch_io_close(channel->channel, stop ? DISPATCH_IO_STOP : 0);
}

}  // namespace tembril::platform
