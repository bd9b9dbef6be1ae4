// Objective-C binding layer: class lookup, selector registration and typed
// message sending, over the C functions of the Objective-C runtime.
//
// On Apple platforms messages go through objc_msgSend, cast to the exact
// function type of the method (and objc_msgSend_stret on x86-64 for structure
// results larger than 16 bytes, which come back through memory). Elsewhere
// (GCC's runtime, used by the tests) the method's implementation is looked up
// with objc_msg_lookup and called with the same function type.
//
// Arguments are passed with the types they have at the call site: pass the
// exact C type of the method's parameter (NSUInteger, double, a structure...).
#pragma once

#include <objc/message.h>
#include <objc/runtime.h>

#include <type_traits>

namespace vesk::objc {

// The class registered under `name`, or Nil.
inline Class lookup_class(const char* name) noexcept {
    return reinterpret_cast<Class>(objc_getClass(name));
}

// The selector named `name`, registered with the runtime when it is new.
inline SEL selector(const char* name) noexcept {
    return sel_registerName(name);
}

// A class object as a message receiver.
inline id as_object(Class cls) noexcept {
    return reinterpret_cast<id>(cls);
}

// Converts between function pointer types, for the casts that message
// sending and method definition need (through void(*)(), which compilers
// accept as the generic function pointer).
template <class To, class From>
inline To function_cast(From* function) noexcept {
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function));
}

// A C function as a method implementation for class_addMethod.
template <class F>
inline IMP method_implementation(F* function) noexcept {
    return function_cast<IMP>(function);
}

namespace detail {

// Whether a result of type R comes back through memory (objc_msgSend_stret):
// structures larger than 16 bytes on x86-64 Apple platforms.
template <class R>
constexpr bool returns_in_memory() {
#if defined(__APPLE__) && defined(__x86_64__)
    if constexpr (std::is_class_v<R>) {
        return sizeof(R) > 16;
    }
#endif
    return false;
}

} // namespace detail

// Sends `sel` with `args` to `receiver` and returns the method's result as R.
template <class R, class... Args>
inline R msg(id receiver, SEL sel, Args... args) {
    using Fn = R (*)(id, SEL, Args...);
#if defined(__APPLE__)
#if defined(__x86_64__)
    if constexpr (detail::returns_in_memory<R>()) {
        return function_cast<Fn>(&objc_msgSend_stret)(receiver, sel, args...);
    }
#endif
    return function_cast<Fn>(&objc_msgSend)(receiver, sel, args...);
#else
    // Apple's runtime answers a message to nil with zero; GCC's runtime hands
    // back a function that returns nil in a register, which is wrong for
    // results returned in memory. Answer nil here, for every result type.
    if (receiver == nullptr) {
        if constexpr (std::is_void_v<R>) {
            return;
        } else {
            return R{};
        }
    }
    IMP imp = objc_msg_lookup(receiver, sel);
    return function_cast<Fn>(imp)(receiver, sel, args...);
#endif
}

// The same, sent to a class object.
template <class R, class... Args>
inline R msg(Class receiver, SEL sel, Args... args) {
    return msg<R>(as_object(receiver), sel, args...);
}

} // namespace vesk::objc
