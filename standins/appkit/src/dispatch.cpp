// Stand-in main dispatch queue and relative timed wait.
#include <vesk/standin/appkit.hpp>
#include <vesk/standin/darwin_system.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

struct vesk_standin_dispatch_queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<void*, dispatch_function_t>> work;
    std::size_t submitted = 0;
};

namespace vesk::standin {
namespace {

vesk_standin_dispatch_queue& main_queue() {
    static auto* q = new vesk_standin_dispatch_queue();
    return *q;
}

struct Waits {
    std::mutex mutex;
    std::condition_variable changed;
    double scale = 1.0;
    int spurious = 0;
    std::vector<timespec> requested;
};

Waits& waits() {
    static auto* w = new Waits();
    return *w;
}

// -1: the truth; 0 or 1: a fixed answer.
std::atomic<int> main_thread_answer{-1};

// One dispatch_sync_f hand-over: the work, and whether it has run.
struct SyncWork {
    vesk_standin_dispatch_queue* queue;
    void* context;
    dispatch_function_t work;
    bool done = false; // guarded by queue->mutex
};

void run_sync_work(void* p) {
    auto* sync = static_cast<SyncWork*>(p);
    sync->work(sync->context);
    std::lock_guard lock(sync->queue->mutex);
    sync->done = true;
    sync->queue->changed.notify_all();
}

} // namespace

void set_main_thread(std::optional<bool> answer) {
    main_thread_answer.store(answer ? (*answer ? 1 : 0) : -1);
}

void reset_main_queue_and_waits() {
    {
        auto& q = main_queue();
        std::lock_guard lock(q.mutex);
        q.submitted = 0;
    }
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    w.scale = 1.0;
    w.spurious = 0;
    w.requested.clear();
    main_thread_answer.store(-1);
}

std::size_t run_main_queue() {
    auto& q = main_queue();
    std::size_t ran = 0;
    for (;;) {
        std::pair<void*, dispatch_function_t> item;
        {
            std::lock_guard lock(q.mutex);
            if (q.work.empty()) {
                return ran;
            }
            item = q.work.front();
            q.work.pop_front();
        }
        item.second(item.first);
        ++ran;
    }
}

std::size_t pending_main_work() {
    auto& q = main_queue();
    std::lock_guard lock(q.mutex);
    return q.work.size();
}

std::size_t submitted_main_work() {
    auto& q = main_queue();
    std::lock_guard lock(q.mutex);
    return q.submitted;
}

bool wait_for_main_work(std::size_t count, std::chrono::milliseconds timeout) {
    auto& q = main_queue();
    std::unique_lock lock(q.mutex);
    return q.changed.wait_for(lock, timeout, [&] { return q.work.size() >= count; });
}

void set_time_scale(double scale) {
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    w.scale = scale;
}

void set_spurious_wakeups(int count) {
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    w.spurious = count;
}

std::vector<timespec> timed_waits() {
    auto& w = waits();
    std::lock_guard lock(w.mutex);
    return w.requested;
}

bool wait_for_timed_waits(std::size_t count, std::chrono::milliseconds timeout) {
    auto& w = waits();
    std::unique_lock lock(w.mutex);
    return w.changed.wait_for(lock, timeout, [&] { return w.requested.size() >= count; });
}

} // namespace vesk::standin

extern "C" {

dispatch_queue_t dispatch_get_main_queue(void) {
    return &vesk::standin::main_queue();
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    std::lock_guard lock(queue->mutex);
    queue->work.emplace_back(context, work);
    ++queue->submitted;
    queue->changed.notify_all();
}

void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    vesk::standin::SyncWork sync{queue, context, work};
    std::unique_lock lock(queue->mutex);
    queue->work.emplace_back(&sync, &vesk::standin::run_sync_work);
    ++queue->submitted;
    queue->changed.notify_all();
    queue->changed.wait(lock, [&] { return sync.done; });
}

int pthread_main_np(void) {
    const int answer = vesk::standin::main_thread_answer.load();
    if (answer >= 0) {
        return answer;
    }
    return gettid() == getpid() ? 1 : 0;
}

void* _NSConcreteGlobalBlock[32] = {};

CGWindowLevel CGShieldingWindowLevel(void) {
    return vesk::standin::shielding_window_level;
}

int pthread_cond_timedwait_relative_np(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                       const struct timespec* reltime) {
    auto& w = vesk::standin::waits();
    double scale = 1.0;
    bool spurious = false;
    {
        std::lock_guard lock(w.mutex);
        w.requested.push_back(*reltime);
        w.changed.notify_all();
        scale = w.scale;
        if (w.spurious > 0) {
            --w.spurious;
            spurious = true;
        }
    }
    if (spurious) {
        // Give the mutex up for a moment and come back without a signal.
        pthread_mutex_unlock(mutex);
        pthread_mutex_lock(mutex);
        return 0;
    }
    const double requested_ns =
        static_cast<double>(reltime->tv_sec) * 1e9 + static_cast<double>(reltime->tv_nsec);
    const auto scaled_ns = static_cast<std::int64_t>(requested_ns * scale);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    std::int64_t ns = deadline.tv_nsec + scaled_ns % 1000000000;
    deadline.tv_sec += static_cast<time_t>(scaled_ns / 1000000000 + ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    for (;;) {
        const int rc = pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &deadline);
        if (rc != EINTR) {
            return rc;
        }
    }
}
}

// GCC's Objective-C runtime keeps its class tables for the life of the
// process; tell LeakSanitizer so also where the test environment does not
// (test discovery at build time).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libobjc.so\n";
}
