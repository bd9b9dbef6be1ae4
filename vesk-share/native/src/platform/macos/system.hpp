// The system interfaces that the macOS share code calls besides the
// Objective-C runtime: the main dispatch queue and the relative timed wait
// on a condition variable.
#pragma once

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#include <pthread.h>
#else
// Elsewhere this code runs only in tests, against the AppKit stand-in.
#include <vesk/standin/darwin_system.h>
#endif
