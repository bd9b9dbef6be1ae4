// A thin typed layer over the calling thread's JNIEnv function table.
//
// Every step returns its value or a JniError. A step whose environment
// pointer, function table or table entry is null fails without calling
// anything. Steps marked "checked" call ExceptionCheck afterwards and fail when
// an exception is pending; their ExceptionCheck entry is verified before the
// step itself is called, so a checked step never calls half-way.
//
// Object results may be null; non_null() turns a null value into the error
// "Null pointer in <Function> result".
#pragma once

#include <jni.h>

#include <cassert>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk::jni {

struct JniError {
  enum class Kind {
    NullEnv,      // "JNIEnv pointer is null"
    NullTable,    // "JNIEnv function table is null"
    NullEntry,    // "JNIEnv function <Function> is null"
    Exception,    // "Java exception was thrown"
    NullResult,   // "Null pointer in <Function> result"
  };
  Kind kind;
  std::string text;
};

template <class T>
class [[nodiscard]] JniResult {
 public:
  JniResult(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : v_(std::in_place_index<0>, std::move(value)) {}
  JniResult(JniError error) noexcept : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & noexcept { assert(ok()); return *std::get_if<0>(&v_); }
  const T& value() const& noexcept { assert(ok()); return *std::get_if<0>(&v_); }
  T&& value() && noexcept { assert(ok()); return std::move(*std::get_if<0>(&v_)); }
  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }

  const JniError& error() const& noexcept { assert(!ok()); return *std::get_if<1>(&v_); }
  JniError&& error() && noexcept { assert(!ok()); return std::move(*std::get_if<1>(&v_)); }

 private:
  std::variant<T, JniError> v_;
};

template <>
class [[nodiscard]] JniResult<void> {
 public:
  JniResult() noexcept = default;
  JniResult(JniError error) noexcept : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  const JniError& error() const& noexcept { assert(!ok()); return *error_; }
  JniError&& error() && noexcept { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<JniError> error_;
};

// The error text for a call that answered null: "Null pointer in <function> result".
inline JniError null_result_error(std::string_view function) {
  std::string text = "Null pointer in ";
  text += function;
  text += " result";
  return JniError{JniError::Kind::NullResult, std::move(text)};
}

// Passes a successful non-null pointer on; a null one becomes the error
// "Null pointer in <function> result"; an error stays as it is.
template <class T>
JniResult<T> non_null(JniResult<T> result, std::string_view function) {
  static_assert(std::is_pointer_v<T>, "non_null applies to object and pointer results");
  if (result.ok() && result.value() == nullptr) return null_result_error(function);
  return result;
}

namespace detail {
// What the function in table entry `Entry` returns when called with Args.
template <auto Entry, class... Args>
using entry_result_t = std::invoke_result_t<
    std::remove_cvref_t<decltype(std::declval<const JNINativeInterface_&>().*Entry)>, JNIEnv*, Args...>;
}  // namespace detail

class Env {
 public:
  explicit Env(JNIEnv* env) noexcept : env_(env) {}

  JNIEnv* get() const noexcept { return env_; }

  // checked
  JniResult<jclass> find_class(const char* name) const {
    return checked<&JNINativeInterface_::FindClass>("FindClass", name);
  }
  JniResult<jclass> get_object_class(jobject object) const {
    return call<&JNINativeInterface_::GetObjectClass>("GetObjectClass", object);
  }
  // Whether an object of class `from` can be cast to class `to`.
  JniResult<bool> is_assignable_from(jclass from, jclass to) const {
    auto r = call<&JNINativeInterface_::IsAssignableFrom>("IsAssignableFrom", from, to);
    if (!r) return std::move(r).error();
    return r.value() == JNI_TRUE;
  }
  // checked; whether the bytes are a copy is not asked for
  JniResult<const char*> get_string_utf_chars(jstring string) const {
    return checked<&JNINativeInterface_::GetStringUTFChars>("GetStringUTFChars", string, nullptr);
  }
  JniResult<void> release_string_utf_chars(jstring string, const char* chars) const {
    return call<&JNINativeInterface_::ReleaseStringUTFChars>("ReleaseStringUTFChars", string, chars);
  }
  // checked; `modified_utf8` is zero-terminated modified UTF-8
  JniResult<jstring> new_string_utf(const char* modified_utf8) const {
    return checked<&JNINativeInterface_::NewStringUTF>("NewStringUTF", modified_utf8);
  }
  JniResult<jsize> get_array_length(jarray array) const {
    return call<&JNINativeInterface_::GetArrayLength>("GetArrayLength", array);
  }
  // checked
  JniResult<jobject> get_object_array_element(jobjectArray array, jsize index) const {
    return checked<&JNINativeInterface_::GetObjectArrayElement>("GetObjectArrayElement", array, index);
  }
  // checked
  JniResult<jobjectArray> new_object_array(jsize length, jclass element_class, jobject initial) const {
    return checked<&JNINativeInterface_::NewObjectArray>("NewObjectArray", length, element_class, initial);
  }
  // checked
  JniResult<void> set_object_array_element(jobjectArray array, jsize index, jobject value) const {
    return checked<&JNINativeInterface_::SetObjectArrayElement>("SetObjectArrayElement", array, index, value);
  }
  JniResult<void> delete_local_ref(jobject object) const {
    return call<&JNINativeInterface_::DeleteLocalRef>("DeleteLocalRef", object);
  }
  // Whether an exception is pending.
  JniResult<bool> exception_check() const {
    auto r = call<&JNINativeInterface_::ExceptionCheck>("ExceptionCheck");
    if (!r) return std::move(r).error();
    return r.value() == JNI_TRUE;
  }
  // The JNI result (0 on success) is passed on as it is.
  JniResult<jint> throw_new(jclass exception_class, const char* modified_utf8_message) const {
    return call<&JNINativeInterface_::ThrowNew>("ThrowNew", exception_class, modified_utf8_message);
  }

 private:
  // Checks the pointer, the table and the entry; null when usable.
  template <auto Entry>
  std::optional<JniError> unusable(const char* function) const {
    if (env_ == nullptr) return JniError{JniError::Kind::NullEnv, "JNIEnv pointer is null"};
    if (env_->functions == nullptr)
      return JniError{JniError::Kind::NullTable, "JNIEnv function table is null"};
    if (env_->functions->*Entry == nullptr)
      return JniError{JniError::Kind::NullEntry, std::string("JNIEnv function ") + function + " is null"};
    return std::nullopt;
  }

  template <auto Entry, class... Args>
  auto call(const char* function, Args... args) const
      -> JniResult<detail::entry_result_t<Entry, Args...>> {
    using R = detail::entry_result_t<Entry, Args...>;
    if (auto e = unusable<Entry>(function)) return std::move(*e);
    if constexpr (std::is_void_v<R>) {
      (env_->functions->*Entry)(env_, args...);
      return {};
    } else {
      return (env_->functions->*Entry)(env_, args...);
    }
  }

  template <auto Entry, class... Args>
  auto checked(const char* function, Args... args) const
      -> JniResult<detail::entry_result_t<Entry, Args...>> {
    using R = detail::entry_result_t<Entry, Args...>;
    if (auto e = unusable<Entry>(function)) return std::move(*e);
    if (auto e = unusable<&JNINativeInterface_::ExceptionCheck>("ExceptionCheck")) return std::move(*e);
    if constexpr (std::is_void_v<R>) {
      (env_->functions->*Entry)(env_, args...);
      if (env_->functions->ExceptionCheck(env_) == JNI_TRUE) return exception_error();
      return {};
    } else {
      R value = (env_->functions->*Entry)(env_, args...);
      if (env_->functions->ExceptionCheck(env_) == JNI_TRUE) return exception_error();
      return value;
    }
  }

  static JniError exception_error() {
    return JniError{JniError::Kind::Exception, "Java exception was thrown"};
  }

  JNIEnv* env_;
};

}  // namespace vesk::jni
