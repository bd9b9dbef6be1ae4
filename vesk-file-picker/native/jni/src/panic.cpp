#include "vesk/jni/panic.hpp"

namespace vesk::jni {
void throw_runtime_exception(JNIEnv*, std::string_view) noexcept {}
void report_native_panic(JNIEnv*, const std::optional<std::string>&) noexcept {}
}  // namespace vesk::jni
