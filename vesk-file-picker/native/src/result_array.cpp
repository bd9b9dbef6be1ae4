#include "result_array.hpp"

#include <string>

#include "vesk/jni/env.hpp"
#include "vesk/jni/panic.hpp"
#include "vesk/jni/strings.hpp"

namespace vesk::picker {
namespace {

jobjectArray fail(JNIEnv* env, const vesk::jni::JniError& error) {
  // Does nothing when the failing step left an exception of its own pending.
  vesk::jni::throw_runtime_exception(env, "Failed to create result array: " + error.text);
  return nullptr;
}

}  // namespace

jobjectArray make_result_array(JNIEnv* env, const std::vector<NativePath>& paths) {
  using vesk::jni::non_null;
  const vesk::jni::Env e(env);
  auto string_class = non_null(e.find_class("java/lang/String"), "FindClass");
  if (!string_class) return fail(env, string_class.error());
  auto array = non_null(e.new_object_array(static_cast<jsize>(paths.size()), string_class.value(), nullptr),
                        "NewObjectArray");
  if (!array) return fail(env, array.error());
  std::string text;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    text = vesk::jni::path_to_modified_utf8(paths[i]);
    auto string = non_null(e.new_string_utf(text.c_str()), "NewStringUTF");
    if (!string) return fail(env, string.error());
    auto stored = e.set_object_array_element(array.value(), static_cast<jsize>(i), string.value());
    if (!stored) return fail(env, stored.error());
    (void)e.delete_local_ref(string.value());
  }
  return array.value();
}

}  // namespace vesk::picker
