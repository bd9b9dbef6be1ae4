/*
 * Raises a Java RuntimeException for native failures; report_native_panic adds the "Native panic:
 * " prefix, and nothing is thrown while an exception is pending or when a JNI step fails.
 */
#include "vesk/jni/panic.hpp"

#include "vesk/jni/env.hpp"
#include "vesk/jni/mutf8.hpp"

namespace vesk::jni {

void throw_runtime_exception(JNIEnv* env, std::string_view message) noexcept {
  const Env e(env);
  // An exception already pending is the one the Java caller gets.
  const auto pending = e.exception_check();
  if (!pending || pending.value()) return;
  const auto runtime_exception = non_null(e.find_class("java/lang/RuntimeException"), "FindClass");
  if (!runtime_exception) return;
  // ThrowNew reads modified UTF-8, so a 00 byte becomes C0 80 and does not cut the message short.
  const std::string text = utf8_to_modified_utf8(message);
  (void)e.throw_new(runtime_exception.value(), text.c_str());
  (void)e.delete_local_ref(runtime_exception.value());
}

void report_native_panic(JNIEnv* env, const std::optional<std::string>& text) noexcept {
  std::string message = "Native panic: ";
  message += text ? std::string_view(*text) : std::string_view("unknown error");
  throw_runtime_exception(env, message);
}

}  // namespace vesk::jni
