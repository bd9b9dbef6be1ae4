// The system interfaces that the macOS facility calls besides the Objective-C
// runtime: the main dispatch queue (dispatch_sync_f), pthread_main_np,
// CoreGraphics' CGShieldingWindowLevel and the class of global blocks.
#pragma once

#if defined(__APPLE__)
#include <CoreGraphics/CoreGraphics.h>
#include <dispatch/dispatch.h>
#include <pthread.h>

// The isa of a block literal that captures nothing (Block ABI); exported by
// the system's blocks runtime.
extern "C" void* _NSConcreteGlobalBlock[32];
#else
// Elsewhere this code runs only in tests, against the AppKit stand-in.
#include <vesk/standin/darwin_system.h>
#endif
