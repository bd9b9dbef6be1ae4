// Dispatch on standalone Asio: strands for serial queues, thread pools for the
// global queues and the task pool, steady timers for timers and delayed work,
// and a stream descriptor on a thread of its own for the I/O channel.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch.hpp"
#include "standin_control.hpp"

namespace tembril::platform {

namespace {

// The pools live until the process ends: work may still run on them while
// the process exits, so they are never destroyed.
asio::thread_pool& queuePool() {
    static auto* pool = new asio::thread_pool(4);
    return *pool;
}

asio::thread_pool& taskPool() {
    static auto* pool = new asio::thread_pool(8);
    return *pool;
}

std::atomic<int> forcedCleanupError{0};

}  // namespace

struct Queue {
    std::string label;
    QoS qos;
    std::optional<asio::strand<asio::thread_pool::executor_type>> strand;  // serial queues only

    void post(std::function<void()> work) {
        if (strand) {
            asio::post(*strand, std::move(work));
        } else {
            asio::post(queuePool().get_executor(), std::move(work));
        }
    }
};

QueueRef makeSerialQueue(std::string_view label, QoS qos) {
    auto queue = std::make_shared<Queue>();
    queue->label = std::string(label);
    queue->qos = qos;
    queue->strand.emplace(asio::make_strand(queuePool().get_executor()));
    return queue;
}

QueueRef globalQueue(QoS qos) {
    static const QueueRef queues[] = {
        std::make_shared<Queue>(Queue{"global.user-interactive", QoS::UserInteractive, std::nullopt}),
        std::make_shared<Queue>(Queue{"global.user-initiated", QoS::UserInitiated, std::nullopt}),
        std::make_shared<Queue>(Queue{"global.utility", QoS::Utility, std::nullopt}),
    };
    return queues[static_cast<int>(qos)];
}

void async(const QueueRef& queue, std::function<void()> work) { queue->post(std::move(work)); }

void asyncAfter(const QueueRef& queue, std::chrono::nanoseconds delay, std::function<void()> work) {
    auto timer = std::make_shared<asio::steady_timer>(queuePool().get_executor(), delay);
    timer->async_wait([timer, queue, work = std::move(work)](const std::error_code&) mutable {
        queue->post(std::move(work));
    });
}

void runTask(std::function<void()> body) { asio::post(taskPool().get_executor(), std::move(body)); }

// ---- Semaphores ------------------------------------------------------------------------------

struct Semaphore {
    std::mutex mutex;
    std::condition_variable cv;
    long value;
};

SemaphoreRef makeSemaphore(long value) {
    auto sem = std::make_shared<Semaphore>();
    sem->value = value;
    return sem;
}

void semaphoreSignal(const SemaphoreRef& sem) {
    {
        std::lock_guard lock(sem->mutex);
        ++sem->value;
    }
    sem->cv.notify_one();
}

void semaphoreWaitForever(const SemaphoreRef& sem) {
    std::unique_lock lock(sem->mutex);
    sem->cv.wait(lock, [&] { return sem->value > 0; });
    --sem->value;
}

// ---- Timer sources -----------------------------------------------------------------------------

struct TimerSource : std::enable_shared_from_this<TimerSource> {
    explicit TimerSource(QueueRef q)
        : queue(std::move(q)), strand(asio::make_strand(queuePool().get_executor())), timer(strand) {}

    QueueRef queue;
    asio::strand<asio::thread_pool::executor_type> strand;
    asio::steady_timer timer;  // touched only on `strand`
    std::mutex mutex;          // guards the settings below
    std::function<void()> handler;
    std::chrono::nanoseconds firstDelay{0}, interval{0};
    std::atomic<bool> cancelled{false};
    bool resumed = false;

    void arm(std::chrono::steady_clock::time_point deadline) {
        timer.expires_at(deadline);
        timer.async_wait([self = shared_from_this(), deadline](const std::error_code& ec) {
            if (ec || self->cancelled.load()) {
                return;
            }
            std::function<void()> handler;
            std::chrono::nanoseconds interval;
            {
                std::lock_guard lock(self->mutex);
                handler = self->handler;
                interval = self->interval;
            }
            if (handler) {
                self->queue->post([self, handler] {
                    if (!self->cancelled.load()) {
                        handler();
                    }
                });
            }
            if (interval.count() > 0) {
                self->arm(deadline + interval);
            }
        });
    }
};

TimerSourceRef makeTimerSource(const QueueRef& queue) { return std::make_shared<TimerSource>(queue); }

void timerSetSchedule(const TimerSourceRef& timer, std::chrono::nanoseconds firstDelay,
                      std::chrono::nanoseconds interval, std::chrono::nanoseconds /*leeway*/) {
    std::lock_guard lock(timer->mutex);
    timer->firstDelay = firstDelay;
    timer->interval = interval;
}

void timerSetHandler(const TimerSourceRef& timer, std::function<void()> handler) {
    std::lock_guard lock(timer->mutex);
    timer->handler = std::move(handler);
}

void timerResume(const TimerSourceRef& timer) {
    std::chrono::nanoseconds firstDelay;
    {
        std::lock_guard lock(timer->mutex);
        if (timer->resumed) {
            return;
        }
        timer->resumed = true;
        firstDelay = timer->firstDelay;
    }
    const auto deadline = std::chrono::steady_clock::now() + firstDelay;
    asio::post(timer->strand, [timer, deadline] {
        if (!timer->cancelled.load()) {
            timer->arm(deadline);
        }
    });
}

void timerCancel(const TimerSourceRef& timer) {
    timer->cancelled.store(true);
    asio::post(timer->strand, [timer] { timer->timer.cancel(); });
}

// ---- Stream I/O channel ----------------------------------------------------------------------------

struct IoData {
    std::vector<std::byte> bytes;
};

IoDataRef makeIoDataCopy(const void* bytes, std::size_t size) {
    auto data = std::make_shared<IoData>();
    const auto* first = static_cast<const std::byte*>(bytes);
    data->bytes.assign(first, first + size);
    return data;
}

namespace {

// A broken pipe raises SIGPIPE on the thread that wrote. The channel's thread
// keeps SIGPIPE blocked; this takes the pending signal off that thread so that
// the failure is seen only as EPIPE.
void consumePendingSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
}

}  // namespace

struct IoChannel : std::enable_shared_from_this<IoChannel> {
    struct Write {
        IoDataRef data;
        QueueRef queue;
        IoWriteHandler handler;
    };

    // Shared with the channel's thread, which may outlive the channel.
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

    // Touched only on the channel's thread.
    std::optional<asio::posix::stream_descriptor> descriptor;
    std::deque<Write> pending;  // the front one is being written while `writing`
    bool writing = false;
    bool closed = false;
    bool released = false;

    int fd = -1;
    int error = 0;  // the error the channel reports when it lets go of the descriptor
    QueueRef cleanupQueue;
    std::function<void(int)> cleanup;

    ~IoChannel() {
        // A channel released without close lets go of the descriptor as well.
        letGo();
        work.reset();
        io->stop();
    }

    void start() {
        work.emplace(io->get_executor());
        // The thread starts with SIGPIPE blocked.
        sigset_t set, old;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, &old);
        std::thread([io = io] { io->run(); }).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    static void complete(const Write& w, std::size_t remaining, int err) {
        w.queue->post([handler = w.handler, remaining, err] { handler(true, remaining, err); });
    }

    void writeNext() {
        if (writing || pending.empty() || released || !descriptor) {
            return;
        }
        writing = true;
        const Write& w = pending.front();
        asio::async_write(*descriptor, asio::buffer(w.data->bytes),
                          [self = shared_from_this()](const std::error_code& ec, std::size_t written) {
                              self->writing = false;
                              if (self->pending.empty()) {
                                  return;
                              }
                              Write w = std::move(self->pending.front());
                              self->pending.pop_front();
                              int err = 0;
                              if (ec == asio::error::operation_aborted) {
                                  err = ECANCELED;
                              } else if (ec) {
                                  err = ec.value();
                                  if (err == EPIPE) {
                                      consumePendingSigpipe();
                                  }
                              }
                              complete(w, w.data->bytes.size() - written, err);
                              self->writeNext();
                              if (self->closed && self->pending.empty()) {
                                  self->letGo();
                              }
                          });
    }

    void stop() {
        closed = true;
        // Stop the write in progress and every queued one.
        if (descriptor) {
            descriptor->cancel();
        }
        std::deque<Write> dropped;
        if (writing && !pending.empty()) {
            // The write in progress reports ECANCELED through its own completion.
            dropped.assign(std::make_move_iterator(pending.begin() + 1), std::make_move_iterator(pending.end()));
            pending.erase(pending.begin() + 1, pending.end());
        } else {
            dropped.swap(pending);
        }
        for (const Write& w : dropped) {
            complete(w, w.data->bytes.size(), ECANCELED);
        }
        letGo();
    }

    void letGo() {
        if (released) {
            return;
        }
        released = true;
        // The descriptor object stays (closed) until the channel goes, since a
        // stopped write may still be completing on it.
        if (descriptor) {
            descriptor->release();
        }
        cleanupQueue->post([handler = std::move(cleanup), err = error] { handler(err); });
    }
};

IoChannelRef ioCreateStream(int fd, const QueueRef& cleanupQueue, std::function<void(int error)> cleanup) {
    auto channel = std::make_shared<IoChannel>();
    channel->fd = fd;
    channel->cleanupQueue = cleanupQueue;
    channel->cleanup = std::move(cleanup);
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        channel->error = fd < 0 ? EBADF : errno;
    } else {
        channel->descriptor.emplace(*channel->io, fd);
    }
    if (const int forced = forcedCleanupError.exchange(0); forced != 0) {
        channel->error = forced;
    }
    channel->start();
    return channel;
}

void ioSetLowWater(const IoChannelRef&, std::size_t) {
    // Completions are reported once per write; the low-water mark changes nothing here.
}

void ioWrite(const IoChannelRef& channel, const IoDataRef& data, const QueueRef& queue, IoWriteHandler handler) {
    asio::post(*channel->io, [channel, w = IoChannel::Write{data, queue, std::move(handler)}]() mutable {
        if (channel->closed || channel->released || !channel->descriptor) {
            IoChannel::complete(w, w.data->bytes.size(), channel->closed ? ECANCELED : channel->error);
            return;
        }
        channel->pending.push_back(std::move(w));
        channel->writeNext();
    });
}

void ioClose(const IoChannelRef& channel, bool stop) {
    asio::post(*channel->io, [channel, stop] {
        if (stop) {
            channel->stop();
        } else {
            channel->closed = true;
            // Without the stop flag the queued writes finish first.
            if (channel->pending.empty()) {
                channel->letGo();
            }
        }
    });
}

}  // namespace tembril::platform

namespace tembril::standin {

void forceNextIoCleanupError(int error) { platform::forcedCleanupError.store(error); }

}  // namespace tembril::standin
