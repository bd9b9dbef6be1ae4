// The few AppKit and Foundation types and constants that the share code
// passes through the Objective-C runtime, declared by their documented
// layout (64-bit: CGFloat is double, NSUInteger is unsigned long).
#pragma once

#include "internal_failure.hpp"
#include "system.hpp"

#include <vesk/objc/objc.hpp>

namespace vesk::share::appkit {

using NSUInteger = unsigned long;
using CGFloat = double;

struct NSPoint {
    CGFloat x;
    CGFloat y;
};

struct NSSize {
    CGFloat width;
    CGFloat height;
};

struct NSRect {
    NSPoint origin;
    NSSize size;
};

// NSStringEncoding
inline constexpr NSUInteger NSUTF8StringEncoding = 4;

// NSRectEdge
using NSRectEdge = NSUInteger;
inline constexpr NSRectEdge NSMinYEdge = 1;

// The class named `name`; a class the runtime does not provide is an
// internal failure.
inline Class required_class(const char* name) {
    Class cls = objc::lookup_class(name);
    if (cls == Nil) {
        internal_failure(name);
    }
    return cls;
}

inline id retain(id object) {
    return objc::msg<id>(object, objc::selector("retain"));
}

inline void release(id object) {
    objc::msg<void>(object, objc::selector("release"));
}

} // namespace vesk::share::appkit
