// Internal failures of a native method and their report to Java.
#pragma once

#include <jni.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::jni {

// A condition under which the body of a native method cannot go on. It
// travels as a C++ exception and is caught only by native_panic_guard. It is
// deliberately not a std::exception, so that no generic handler swallows it.
class NativePanic {
 public:
  NativePanic() noexcept = default;
  explicit NativePanic(std::string text) : text_(std::move(text)) {}

  const std::optional<std::string>& text() const noexcept { return text_; }

 private:
  std::optional<std::string> text_;
};

// Makes a java.lang.RuntimeException with `message` (UTF-8) pending on the
// calling thread, unless an exception is already pending or a JNI step fails.
void throw_runtime_exception(JNIEnv* env, std::string_view message) noexcept;

// Reports a panic caught by native_panic_guard: "Native panic: " followed by
// the text, or "Native panic: unknown error". Ends the process if reporting
// itself fails (memory exhausted).
void report_native_panic(JNIEnv* env, const std::optional<std::string>& text) noexcept;

// Runs body(). When the body ends with a NativePanic, the panic is reported as
// a java.lang.RuntimeException and `failure` is returned. Nothing else is
// caught: std::bad_alloc and any other exception leave this noexcept function
// and end the process.
template <class R, class Body>
R native_panic_guard(JNIEnv* env, R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const NativePanic& panic) {
    // Everything the body had made is already released by the unwinding.
    report_native_panic(env, panic.text());
  }
  return failure;
}

}  // namespace vesk::jni
