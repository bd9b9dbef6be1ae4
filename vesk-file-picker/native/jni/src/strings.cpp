#include "vesk/jni/strings.hpp"

#include <cstring>

#include "vesk/jni/env.hpp"
#include "vesk/jni/mutf8.hpp"
#include "vesk/jni/panic.hpp"

namespace vesk::jni {
namespace {

// Whether the step answered that no exception is pending.
bool no_exception_pending(const Env& e) {
  const auto pending = e.exception_check();
  return pending.ok() && !pending.value();
}

// Hands the bytes of GetStringUTFChars back, on every path.
class Utf8Chars {
 public:
  Utf8Chars(const Env& e, jstring string, const char* chars) noexcept : e_(e), string_(string), chars_(chars) {}
  Utf8Chars(const Utf8Chars&) = delete;
  Utf8Chars& operator=(const Utf8Chars&) = delete;
  ~Utf8Chars() { (void)e_.release_string_utf_chars(string_, chars_); }

  std::string_view bytes() const noexcept { return std::string_view(chars_, std::strlen(chars_)); }

 private:
  const Env& e_;
  jstring string_;
  const char* chars_;
};

jstring new_string(JNIEnv* env, const std::string& modified_utf8) {
  auto s = Env(env).new_string_utf(modified_utf8.c_str());
  return s.ok() ? s.value() : nullptr;
}

}  // namespace

std::optional<std::string> read_optional_jstring(JNIEnv* env, jobject value) {
  if (value == nullptr) return std::nullopt;
  const Env e(env);
  if (!no_exception_pending(e)) return std::nullopt;

  const auto string_class = non_null(e.find_class("java/lang/String"), "FindClass");
  if (!string_class) return std::nullopt;
  const auto object_class = non_null(e.get_object_class(value), "GetObjectClass");
  if (!object_class) return std::nullopt;
  const auto is_string = e.is_assignable_from(object_class.value(), string_class.value());
  // The class references go at once: a caller reading a long array element
  // by element would otherwise pile up two local references per element.
  (void)e.delete_local_ref(object_class.value());
  (void)e.delete_local_ref(string_class.value());
  if (!is_string || !is_string.value()) return std::nullopt;

  const auto string = static_cast<jstring>(value);
  const auto chars = non_null(e.get_string_utf_chars(string), "GetStringUTFChars");
  if (!chars) return std::nullopt;
  const Utf8Chars held(e, string, chars.value());
  return modified_utf8_to_utf8(held.bytes());
}

std::vector<std::string> read_string_array(JNIEnv* env, jobjectArray array) {
  if (array == nullptr) return {};
  const Env e(env);
  const auto length = e.get_array_length(array);
  if (!length) return {};
  const jsize n = length.value();
  if (n < 0) throw NativePanic("capacity overflow");

  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(n));
  for (jsize i = 0; i < n; ++i) {
    // A failed fetch leaves its exception pending and ends the reading.
    const auto element = e.get_object_array_element(array, i);
    if (!element) break;
    auto text = read_optional_jstring(env, element.value());
    if (text) texts.push_back(std::move(*text));
    (void)e.delete_local_ref(element.value());
    if (!no_exception_pending(e)) break;
  }
  return texts;
}

std::string path_to_modified_utf8(std::string_view path_bytes) {
  // Ill-formed parts become U+FFFD on the way.
  return utf8_to_modified_utf8(path_bytes);
}

std::string path_to_modified_utf8(std::u16string_view path) { return utf16_to_modified_utf8(path); }

jstring path_to_jstring(JNIEnv* env, std::string_view path_bytes) {
  return new_string(env, path_to_modified_utf8(path_bytes));
}

jstring path_to_jstring(JNIEnv* env, std::u16string_view path) {
  return new_string(env, path_to_modified_utf8(path));
}

}  // namespace vesk::jni
