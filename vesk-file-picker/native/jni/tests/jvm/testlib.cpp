// Test-only JNI entry points that run the string reading, path making and
// failure reporting inside a real virtual machine. Never staged.
#include <jni.h>

#include <string>
#include <vector>

#include "vesk/jni/panic.hpp"
#include "vesk/jni/strings.hpp"

using namespace vesk::jni;

namespace {

jbyteArray to_bytes(JNIEnv* env, const std::string& text) {
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(text.size()));
  if (bytes == nullptr) return nullptr;
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(text.size()), reinterpret_cast<const jbyte*>(text.data()));
  return bytes;
}

std::string from_bytes(JNIEnv* env, jbyteArray bytes) {
  std::string text(static_cast<std::size_t>(env->GetArrayLength(bytes)), '\0');
  env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(text.size()), reinterpret_cast<jbyte*>(text.data()));
  return text;
}

void throw_illegal_state(JNIEnv* env) {
  jclass c = env->FindClass("java/lang/IllegalStateException");
  if (c != nullptr) env->ThrowNew(c, "pending before the call");
}

}  // namespace

extern "C" {

// The text as UTF-8 bytes, or null when absent.
JNIEXPORT jbyteArray JNICALL Java_com_tarnovel_vesk_jnitest_JniTestBridge_readOptional(JNIEnv* env, jclass,
                                                                                      jobject value) {
  const auto text = read_optional_jstring(env, value);
  return text ? to_bytes(env, *text) : nullptr;
}

// Reads the value with an IllegalStateException already pending; the result is
// dropped and the exception reaches the caller.
JNIEXPORT void JNICALL Java_com_tarnovel_vesk_jnitest_JniTestBridge_readWithPendingException(JNIEnv* env, jclass,
                                                                                            jobject value) {
  throw_illegal_state(env);
  if (read_optional_jstring(env, value).has_value()) std::abort();
}

// The list as an array of UTF-8 byte arrays.
JNIEXPORT jobjectArray JNICALL Java_com_tarnovel_vesk_jnitest_JniTestBridge_readArray(JNIEnv* env, jclass,
                                                                                     jobjectArray array) {
  return native_panic_guard(env, jobjectArray{nullptr}, [&]() -> jobjectArray {
    const std::vector<std::string> list = read_string_array(env, array);
    jclass byte_array = env->FindClass("[B");
    if (byte_array == nullptr) return nullptr;
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(list.size()), byte_array, nullptr);
    if (out == nullptr) return nullptr;
    for (std::size_t i = 0; i < list.size(); ++i) {
      jbyteArray b = to_bytes(env, list[i]);
      if (b == nullptr) return nullptr;
      env->SetObjectArrayElement(out, static_cast<jsize>(i), b);
      env->DeleteLocalRef(b);
    }
    return out;
  });
}

JNIEXPORT jstring JNICALL Java_com_tarnovel_vesk_jnitest_JniTestBridge_pathToString(JNIEnv* env, jclass,
                                                                                   jbyteArray path) {
  const std::string bytes = from_bytes(env, path);
  return path_to_jstring(env, std::string_view(bytes));
}

JNIEXPORT jstring JNICALL Java_com_tarnovel_vesk_jnitest_JniTestBridge_widePathToString(JNIEnv* env, jclass,
                                                                                       jcharArray path) {
  std::u16string units(static_cast<std::size_t>(env->GetArrayLength(path)), u'\0');
  env->GetCharArrayRegion(path, 0, static_cast<jsize>(units.size()), reinterpret_cast<jchar*>(units.data()));
  return path_to_jstring(env, std::u16string_view(units));
}

JNIEXPORT void JNICALL Java_com_tarnovel_vesk_jnitest_JniTestBridge_throwRuntime(JNIEnv* env, jclass,
                                                                               jbyteArray message) {
  throw_runtime_exception(env, from_bytes(env, message));
}

JNIEXPORT void JNICALL Java_com_tarnovel_vesk_jnitest_JniTestBridge_throwRuntimeWithPending(JNIEnv* env, jclass) {
  throw_illegal_state(env);
  throw_runtime_exception(env, "must not replace the pending exception");
}

// Returns 42, or panics (with the text when not null, else without one) and
// returns the guard's failure result, -1.
JNIEXPORT jlong JNICALL Java_com_tarnovel_vesk_jnitest_JniTestBridge_guarded(JNIEnv* env, jclass, jboolean panic,
                                                                            jstring text) {
  return native_panic_guard(env, jlong{-1}, [&]() -> jlong {
    if (panic == JNI_FALSE) return 42;
    auto t = read_optional_jstring(env, text);
    if (t) throw NativePanic(std::move(*t));
    throw NativePanic();
  });
}

JNIEXPORT jstring JNICALL Java_com_tarnovel_vesk_jnitest_JniTestBridge_guardedWithPending(JNIEnv* env, jclass) {
  return native_panic_guard(env, jstring{nullptr}, [&]() -> jstring {
    throw_illegal_state(env);
    throw NativePanic("must not replace the pending exception");
  });
}

}  // extern "C"
