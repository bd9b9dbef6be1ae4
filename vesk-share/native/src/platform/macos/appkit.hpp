// The few AppKit and Foundation types and constants that the share code
// passes through the Objective-C runtime, declared by their documented
// layout (64-bit: CGFloat is double, NSUInteger is unsigned long).
#pragma once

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

} // namespace vesk::share::appkit
