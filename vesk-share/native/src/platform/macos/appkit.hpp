// The few AppKit and Foundation types and constants that the share code
// passes through the Objective-C runtime, declared by their documented
// layout (64-bit: CGFloat is double, NSUInteger is unsigned long).
#pragma once

#include "internal_failure.hpp"
#include "system.hpp"

#include <vesk/objc/foundation.hpp>
#include <vesk/objc/objc.hpp>

namespace vesk::share::appkit {

using objc::NSUInteger;
using objc::release;
using objc::retain;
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

} // namespace vesk::share::appkit
