// Test stand-in for the Darwin system calls that the macOS share code makes
// besides the Objective-C runtime: libdispatch's main queue with
// function-pointer submission, and pthread_cond_timedwait_relative_np (which
// glibc lacks). Declared as Apple documents them; implemented by the stand-in
// library, which tests link in place of the system.
#pragma once

#include <pthread.h>
#include <time.h>

extern "C" {

typedef struct vesk_standin_dispatch_queue* dispatch_queue_t;
typedef void (*dispatch_function_t)(void*);

// The main queue. Work submitted to it runs when the test pumps it
// (vesk::standin::run_main_queue), on the pumping thread.
dispatch_queue_t dispatch_get_main_queue(void);

// Submits `work(context)` to `queue` and returns at once.
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

// Waits on `cond` for at most `reltime`, measured on CLOCK_MONOTONIC and
// scaled by the stand-in's time scale. Returns 0 after a wake-up, ETIMEDOUT
// after the time has passed.
int pthread_cond_timedwait_relative_np(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                       const struct timespec* reltime);
}
