// Foundation pieces that the macOS code of both libraries uses through the
// Objective-C runtime: the integer types of its methods, reference counting,
// strings made from UTF-8 bytes, and an autorelease pool for one scope.
//
// The types are those of 64-bit macOS: NSInteger is long, NSUInteger is
// unsigned long.
#pragma once

#include "objc.hpp"

#include <string_view>

namespace vesk::objc {

using NSInteger = long;
using NSUInteger = unsigned long;

// NSStringEncoding
inline constexpr NSUInteger NSUTF8StringEncoding = 4;

inline id retain(id object) {
    return msg<id>(object, selector("retain"));
}

inline void release(id object) {
    msg<void>(object, selector("release"));
}

// A new NSString (one reference owned by the caller) holding the UTF-8 bytes
// `text`, or nil when Foundation does not make one. Nil too when the class is
// missing.
inline id new_string_from_utf8(std::string_view text) {
    Class cls = lookup_class("NSString");
    if (cls == Nil) {
        return nullptr;
    }
    id string = msg<id>(cls, selector("alloc"));
    return msg<id>(string, selector("initWithBytes:length:encoding:"),
                   static_cast<const void*>(text.data()), static_cast<NSUInteger>(text.size()),
                   NSUTF8StringEncoding);
}

// An NSAutoreleasePool for the scope of one object: made on construction,
// drained on destruction, on the same thread. Objects autoreleased on this
// thread meanwhile are released when it drains.
class AutoreleasePool {
public:
    AutoreleasePool() {
        Class cls = lookup_class("NSAutoreleasePool");
        if (cls != Nil) {
            pool_ = msg<id>(msg<id>(cls, selector("alloc")), selector("init"));
        }
    }
    ~AutoreleasePool() {
        msg<void>(pool_, selector("drain"));
    }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

    // Whether the pool was made (the class exists and init answered).
    bool made() const noexcept {
        return pool_ != nullptr;
    }

private:
    id pool_ = nullptr;
};

} // namespace vesk::objc
