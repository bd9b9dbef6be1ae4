// The eight native methods of com.tarnovel.vesk.picker.platform.NativeFilePickerBridge.
#include <jni.h>

#include <utility>
#include <variant>

#include "dialog_config.hpp"
#include "dialog_request.hpp"
#include "facility.hpp"
#include "result_array.hpp"
#include "vesk/jni/panic.hpp"
#include "vesk/jni/strings.hpp"

using vesk::jni::native_panic_guard;
using vesk::jni::read_optional_jstring;
using vesk::jni::read_string_array;
using namespace vesk::picker;

namespace {

// A single chosen path as a Java string; null when there is none or when the
// string cannot be made (the virtual machine's exception, if any, stays pending).
jstring path_result(JNIEnv* env, const std::optional<NativePath>& path) {
  if (!path) return nullptr;
  return vesk::jni::path_to_jstring(env, *path);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_init(JNIEnv*, jobject) {}

JNIEXPORT jlong JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createFileDialog(
    JNIEnv* env, jobject, jstring title, jstring initial_directory, jobjectArray extensions,
    jboolean allow_multiple, jlong parent_window) {
  return native_panic_guard(env, jlong{0}, [&]() -> jlong {
    DialogConfig config;
    config.title = read_optional_jstring(env, title);
    config.initial_directory = read_optional_jstring(env, initial_directory);
    config.extensions = read_string_array(env, extensions);
    config.kind.value = DialogKind::Open{allow_multiple == JNI_TRUE};
    config.parent_window = parent_window_from_java(parent_window);
    return box_dialog_config(std::move(config));
  });
}

JNIEXPORT jlong JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createDirectoryDialog(
    JNIEnv* env, jobject, jstring title, jstring initial_directory, jlong parent_window) {
  return native_panic_guard(env, jlong{0}, [&]() -> jlong {
    DialogConfig config;
    config.title = read_optional_jstring(env, title);
    config.initial_directory = read_optional_jstring(env, initial_directory);
    config.kind.value = DialogKind::Directory{};
    config.parent_window = parent_window_from_java(parent_window);
    return box_dialog_config(std::move(config));
  });
}

JNIEXPORT jlong JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createSaveDialog(
    JNIEnv* env, jobject, jstring title, jstring initial_directory, jstring file_name, jstring extension,
    jlong parent_window) {
  return native_panic_guard(env, jlong{0}, [&]() -> jlong {
    // Read in this order on purpose: the extension first.
    std::optional<std::string> extension_text = read_optional_jstring(env, extension);
    std::optional<std::string> file_name_text = read_optional_jstring(env, file_name);
    DialogConfig config;
    config.title = read_optional_jstring(env, title);
    config.initial_directory = read_optional_jstring(env, initial_directory);
    if (extension_text && !extension_text->empty()) config.extensions.push_back(std::move(*extension_text));
    config.kind.value = DialogKind::Save{std::move(file_name_text)};
    config.parent_window = parent_window_from_java(parent_window);
    return box_dialog_config(std::move(config));
  });
}

JNIEXPORT void JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_destroyDialog(JNIEnv*, jobject,
                                                                                                   jlong handle) {
  destroy_dialog_config(handle);
}

JNIEXPORT jobjectArray JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showFileDialog(
    JNIEnv* env, jobject, jlong handle) {
  return native_panic_guard(env, static_cast<jobjectArray>(nullptr), [&]() -> jobjectArray {
    const DialogConfig& config = dialog_config_at(handle);
    DialogRequest request = build_file_dialog(config);
    std::vector<NativePath> paths;
    if (const auto* open = std::get_if<DialogKind::Open>(&config.kind.value)) {
      if (open->multiple) {
        if (auto chosen = run_open_multiple_dialog(std::move(request))) paths = std::move(*chosen);
      } else if (auto chosen = run_open_dialog(std::move(request))) {
        paths.push_back(std::move(*chosen));
      }
    }
    return make_result_array(env, paths);
  });
}

JNIEXPORT jstring JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showDirectoryDialog(
    JNIEnv* env, jobject, jlong handle) {
  return native_panic_guard(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    return path_result(env, run_folder_dialog(build_file_dialog(dialog_config_at(handle))));
  });
}

JNIEXPORT jstring JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showSaveDialog(
    JNIEnv* env, jobject, jlong handle) {
  return native_panic_guard(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    return path_result(env, run_save_dialog(build_file_dialog(dialog_config_at(handle))));
  });
}

}  // extern "C"
