// Dispatch: serial and global queues, delayed submission, the shared task
// pool, semaphores, timer sources and the stream I/O channel.
//
// A thin mirror of libdispatch. Every object is an opaque type held by a
// counted reference; each platform defines the types and the functions in its
// own folder (capture/platform/<platform>/).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace tembril::platform {

// Quality-of-service classes used by the program.
enum class QoS { UserInteractive, UserInitiated, Utility };

// ---- Queues -------------------------------------------------------------------

struct Queue;  // dispatch_queue_t
using QueueRef = std::shared_ptr<Queue>;

// dispatch_queue_create(label, attr) with a serial attribute of the given class,
// autorelease frequency inherited, no target queue.
QueueRef makeSerialQueue(std::string_view label, QoS qos);

// dispatch_get_global_queue(class, 0). The same queue object for every call
// with the same class.
QueueRef globalQueue(QoS qos);

// dispatch_async
void async(const QueueRef& queue, std::function<void()> work);

// dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delay), queue, work)
void asyncAfter(const QueueRef& queue, std::chrono::nanoseconds delay, std::function<void()> work);

// ---- Asynchronous tasks ----------------------------------------------------------

// Runs `body` once on the shared pool of threads that runs asynchronous tasks;
// never on the main thread. No handle is kept; nothing waits for the body.
// The body may block (it waits for completion callbacks that arrive on other
// threads).
void runTask(std::function<void()> body);

// ---- Semaphores --------------------------------------------------------------------

struct Semaphore;  // dispatch_semaphore_t
using SemaphoreRef = std::shared_ptr<Semaphore>;

SemaphoreRef makeSemaphore(long value);        // dispatch_semaphore_create
void semaphoreSignal(const SemaphoreRef& sem);  // dispatch_semaphore_signal
void semaphoreWaitForever(const SemaphoreRef& sem);  // dispatch_semaphore_wait(FOREVER)

// ---- Timer sources -------------------------------------------------------------------

struct TimerSource;  // dispatch_source_t of type DISPATCH_SOURCE_TYPE_TIMER
using TimerSourceRef = std::shared_ptr<TimerSource>;

// dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue): suspended.
TimerSourceRef makeTimerSource(const QueueRef& queue);
// dispatch_source_set_timer(source, dispatch_time(DISPATCH_TIME_NOW, firstDelay),
//                           interval, leeway)
void timerSetSchedule(const TimerSourceRef& timer, std::chrono::nanoseconds firstDelay,
                      std::chrono::nanoseconds interval, std::chrono::nanoseconds leeway);
// dispatch_source_set_event_handler
void timerSetHandler(const TimerSourceRef& timer, std::function<void()> handler);
// dispatch_resume: starts the timer.
void timerResume(const TimerSourceRef& timer);
// dispatch_source_cancel: no handler run starts after this returns.
void timerCancel(const TimerSourceRef& timer);

// ---- Stream I/O channel ------------------------------------------------------------------

struct IoChannel;  // dispatch_io_t of type DISPATCH_IO_STREAM
using IoChannelRef = std::shared_ptr<IoChannel>;

// Immutable bytes owned by one write (dispatch_data_t).
struct IoData;
using IoDataRef = std::shared_ptr<IoData>;

// dispatch_data_create(bytes, size, queue, DISPATCH_DATA_DESTRUCTOR_DEFAULT):
// copies the bytes; the caller's buffer is free when this returns.
IoDataRef makeIoDataCopy(const void* bytes, std::size_t size);

// dispatch_io_create(DISPATCH_IO_STREAM, fd, cleanupQueue, cleanup). The
// cleanup handler runs once on cleanupQueue, after the channel has let go of
// the descriptor, with 0 or an error number.
IoChannelRef ioCreateStream(int fd, const QueueRef& cleanupQueue, std::function<void(int error)> cleanup);

// dispatch_io_set_low_water
void ioSetLowWater(const IoChannelRef& channel, std::size_t bytes);

// Handler of one write: done flag, number of bytes not yet written, error number.
using IoWriteHandler = std::function<void(bool done, std::size_t remaining, int error)>;

// dispatch_io_write(channel, 0, data, queue, handler). Returns at once; the
// handler runs on `queue` (for progress and for the final call with done set).
// Writes are put on the descriptor whole and in submission order.
void ioWrite(const IoChannelRef& channel, const IoDataRef& data, const QueueRef& queue, IoWriteHandler handler);

// dispatch_io_close(channel, stop ? DISPATCH_IO_STOP : 0). Returns at once.
void ioClose(const IoChannelRef& channel, bool stop);

}  // namespace tembril::platform
