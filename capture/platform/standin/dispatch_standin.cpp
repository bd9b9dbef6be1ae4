// Dispatch on standalone Asio: strands for serial queues, thread pools for the
// global queues and the task pool, steady timers for timers and delayed work,
// and a stream descriptor on a thread of its own for the I/O channel.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <algorithm>
#include <array>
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
// The threads of the pools keep SIGPIPE blocked, so that a write to a broken
// pipe on them fails with EPIPE (the I/O channel writes on them when idle).
asio::thread_pool* makePool(std::size_t threads) {
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    auto* pool = new asio::thread_pool(threads);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pool;
}

asio::thread_pool& queuePool() {
    static asio::thread_pool* pool = makePool(4);
    return *pool;
}

asio::thread_pool& taskPool() {
    static asio::thread_pool* pool = makePool(8);
    return *pool;
}

std::atomic<int> forcedCleanupError{0};

}  // namespace

struct Queue {
    std::optional<asio::strand<asio::thread_pool::executor_type>> strand;  // serial queues only

    void post(std::function<void()> work) {
        if (strand) {
            asio::post(*strand, std::move(work));
        } else {
            asio::post(queuePool().get_executor(), std::move(work));
        }
    }
};

QueueRef makeSerialQueue(std::string_view, QoS) {
    auto queue = std::make_shared<Queue>();
    queue->strand.emplace(asio::make_strand(queuePool().get_executor()));
    return queue;
}

QueueRef globalQueue(QoS qos) {
    // Never destroyed, like the pools: work may use them while the process exits.
    static const auto* queues = new std::array<QueueRef, 3>{
        std::make_shared<Queue>(),  // QoS::UserInteractive
        std::make_shared<Queue>(),  // QoS::UserInitiated
        std::make_shared<Queue>(),  // QoS::Utility
    };
    return (*queues)[static_cast<std::size_t>(qos)];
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
    // Notified under the mutex: a waiter that owns the semaphore may destroy
    // it as soon as its wait returns.
    std::lock_guard lock(sem->mutex);
    ++sem->value;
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

namespace {

// A broken pipe raises SIGPIPE on the thread that wrote. The threads that write
// to the channel's descriptor keep SIGPIPE blocked; this takes the pending
// signal off the calling thread so that the failure is seen only as EPIPE.
void consumePendingSigpipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
}

bool sigpipeBlockedHere() {
    sigset_t current;
    return pthread_sigmask(SIG_BLOCK, nullptr, &current) == 0 && sigismember(&current, SIGPIPE) == 1;
}

// One finished write, to be reported on its handler queue.
struct Completion {
    QueueRef queue;
    IoWriteHandler handler;
    std::size_t remaining;
    int error;
};

// Runs the handlers in order, one submission per run of handlers that share a queue.
void deliver(std::vector<Completion>& done) {
    std::size_t first = 0;
    while (first < done.size()) {
        std::size_t last = first + 1;
        while (last < done.size() && done[last].queue == done[first].queue) {
            ++last;
        }
        auto batch = std::make_shared<std::vector<Completion>>(std::make_move_iterator(done.begin() + first),
                                                               std::make_move_iterator(done.begin() + last));
        const QueueRef queue = (*batch)[0].queue;
        queue->post([batch] {
            for (const Completion& c : *batch) {
                c.handler(true, c.remaining, c.error);
            }
        });
        first = last;
    }
    done.clear();
}

}  // namespace

// The stream channel. Writes go out whole and in submission order: a write is
// made at once on the submitting thread when the channel is idle and that
// thread keeps SIGPIPE blocked (the queue threads of the stand-in do);
// otherwise it waits in `pending` for the channel's own thread, which writes
// the waiting buffers with one gathering write at a time.
struct IoChannel : std::enable_shared_from_this<IoChannel> {
    struct Write {
        IoDataRef data;
        std::size_t offset;  // bytes of `data` already written
        QueueRef queue;
        IoWriteHandler handler;
        std::size_t left() const { return data->bytes.size() - offset; }
    };

    // Shared with the channel's thread, which may outlive the channel.
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>(1);
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

    std::mutex mutex;  // guards everything below
    std::optional<asio::posix::stream_descriptor> descriptor;  // operations on the channel's thread only
    std::deque<Write> pending;
    std::size_t inFlight = 0;  // writes at the front of `pending` being written by the channel's thread
    bool drainPosted = false;
    bool closed = false;
    bool released = false;
    int fd = -1;
    int error = 0;  // the error the channel reports when it lets go of the descriptor
    QueueRef cleanupQueue;
    std::function<void(int)> cleanup;

    ~IoChannel() {
        {
            // A channel released without close lets go of the descriptor as well.
            std::lock_guard lock(mutex);
            letGo();
        }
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

    bool usable() const { return !closed && !released && descriptor.has_value(); }

    // With the mutex held.
    void scheduleDrain() {
        if (!drainPosted) {
            drainPosted = true;
            asio::post(*io, [self = shared_from_this()] { self->drain(); });
        }
    }

    // Channel's thread.
    void drain() {
        std::vector<Completion> done;
        {
            std::lock_guard lock(mutex);
            drainPosted = false;
            startWrite(done);
        }
        deliver(done);
    }

    // Channel's thread, with the mutex held.
    void startWrite(std::vector<Completion>& done) {
        if (inFlight > 0 || released) {
            return;
        }
        if (pending.empty()) {
            if (closed) {
                letGo();
            }
            return;
        }
        if (!descriptor) {
            for (Write& w : pending) {
                done.push_back({w.queue, std::move(w.handler), w.left(), error});
            }
            pending.clear();
            return;
        }
        std::vector<asio::const_buffer> buffers;
        for (const Write& w : pending) {
            if (buffers.size() == 64) {
                break;
            }
            buffers.emplace_back(w.data->bytes.data() + w.offset, w.left());
        }
        inFlight = buffers.size();
        asio::async_write(*descriptor, buffers, [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
            self->written(ec, n);
        });
    }

    // Channel's thread: the gathering write has ended after `n` bytes.
    void written(const std::error_code& ec, std::size_t n) {
        std::vector<Completion> done;
        {
            std::lock_guard lock(mutex);
            int err = 0;
            if (ec == asio::error::operation_aborted) {
                err = ECANCELED;
            } else if (ec) {
                err = ec.value();
                if (err == EPIPE) {
                    consumePendingSigpipe();
                }
            }
            for (std::size_t i = 0; i < inFlight && !pending.empty(); ++i) {
                Write& w = pending.front();
                const std::size_t part = std::min(n, w.left());
                n -= part;
                w.offset += part;
                done.push_back({w.queue, std::move(w.handler), w.left(), w.left() == 0 ? 0 : err});
                pending.pop_front();
            }
            inFlight = 0;
            startWrite(done);
        }
        deliver(done);
    }

    // Channel's thread: close with the stop flag.
    void stop() {
        std::vector<Completion> done;
        {
            std::lock_guard lock(mutex);
            closed = true;
            // Writes not yet started are stopped here; the one in progress
            // reports ECANCELED through its own completion.
            while (pending.size() > inFlight) {
                Write& w = pending.back();
                done.push_back({w.queue, std::move(w.handler), w.left(), ECANCELED});
                pending.pop_back();
            }
            std::reverse(done.begin(), done.end());
            if (inFlight > 0 && descriptor) {
                descriptor->cancel();
            }
            letGo();
        }
        deliver(done);
    }

    // With the mutex held.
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

IoDataRef makeIoDataCopy(const void* bytes, std::size_t size) {
    auto data = std::make_shared<IoData>();
    const auto* first = static_cast<const std::byte*>(bytes);
    data->bytes.assign(first, first + size);
    return data;
}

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
    // Each write is reported once, when it has ended; the low-water mark changes nothing here.
}

void ioWrite(const IoChannelRef& channel, const IoDataRef& data, const QueueRef& queue, IoWriteHandler handler) {
    std::vector<Completion> done;
    {
        std::lock_guard lock(channel->mutex);
        if (!channel->usable()) {
            done.push_back({queue, std::move(handler), data->bytes.size(), channel->closed ? ECANCELED : channel->error});
        } else if (channel->pending.empty() && sigpipeBlockedHere()) {
            // Idle channel: write now, on this thread.
            ssize_t n;
            do {
                n = ::write(channel->fd, data->bytes.data(), data->bytes.size());
            } while (n < 0 && errno == EINTR);
            const int err = n < 0 ? errno : 0;
            if (n >= 0 && static_cast<std::size_t>(n) == data->bytes.size()) {
                done.push_back({queue, std::move(handler), 0, 0});
            } else if (n >= 0 || err == EAGAIN || err == EWOULDBLOCK) {
                channel->pending.push_back({data, n > 0 ? static_cast<std::size_t>(n) : 0, queue, std::move(handler)});
                channel->scheduleDrain();
            } else {
                if (err == EPIPE) {
                    consumePendingSigpipe();
                }
                done.push_back({queue, std::move(handler), data->bytes.size(), err});
            }
        } else {
            channel->pending.push_back({data, 0, queue, std::move(handler)});
            // A write in progress takes up the waiting ones when it ends.
            if (channel->inFlight == 0) {
                channel->scheduleDrain();
            }
        }
    }
    deliver(done);
}

void ioClose(const IoChannelRef& channel, bool stop) {
    asio::post(*channel->io, [channel, stop] {
        if (stop) {
            channel->stop();
            return;
        }
        std::vector<Completion> done;
        {
            // Without the stop flag the waiting writes finish first.
            std::lock_guard lock(channel->mutex);
            channel->closed = true;
            channel->startWrite(done);
        }
        deliver(done);
    });
}

}  // namespace tembril::platform

namespace tembril::standin {

void forceNextIoCleanupError(int error) { platform::forcedCleanupError.store(error); }

}  // namespace tembril::standin
