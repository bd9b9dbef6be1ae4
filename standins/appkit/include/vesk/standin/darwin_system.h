// Test stand-in for the Darwin system calls that the macOS code of both
// libraries makes besides the Objective-C runtime: libdispatch's main queue
// with function-pointer submission, pthread_main_np and
// pthread_cond_timedwait_relative_np (which glibc lacks), CoreGraphics'
// CGShieldingWindowLevel, and the class of global blocks. Declared as Apple
// documents them; implemented by the stand-in library, which tests link in
// place of the system.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

extern "C" {

typedef struct vesk_standin_dispatch_queue* dispatch_queue_t;
typedef void (*dispatch_function_t)(void*);

// The main queue. Work submitted to it runs when the test pumps it
// (vesk::standin::run_main_queue), on the pumping thread.
dispatch_queue_t dispatch_get_main_queue(void);

// Submits `work(context)` to `queue` and returns at once.
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

// Submits `work(context)` to `queue` and waits until it has run.
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);

// Non-zero on the process's main thread (by default the thread whose id is
// the process id; tests can choose, see vesk::standin::set_main_thread).
int pthread_main_np(void);

// The class of global blocks (the Block ABI's isa of a block literal that
// captures nothing); only its address is used.
extern void* _NSConcreteGlobalBlock[32];

// CoreGraphics: the window level of the shield window of a captured display.
typedef int32_t CGWindowLevel;
CGWindowLevel CGShieldingWindowLevel(void);

// Waits on `cond` for at most `reltime`, measured on CLOCK_MONOTONIC and
// scaled by the stand-in's time scale. Returns 0 after a wake-up, ETIMEDOUT
// after the time has passed.
int pthread_cond_timedwait_relative_np(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                       const struct timespec* reltime);
}
