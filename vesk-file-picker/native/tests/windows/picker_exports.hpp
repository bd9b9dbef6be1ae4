// The native methods of vesk_filepicker_native.dll, looked up by name in the
// loaded library the way a Windows virtual machine finds them.
#pragma once

#include <windows.h>

#include <string>

#include "../bridge_exports.hpp"

namespace vesk::picker::testing {

#define VESK_PICKER_EXPORT(method) Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_##method

struct PickerExports {
  decltype(&VESK_PICKER_EXPORT(init)) init = nullptr;
  decltype(&VESK_PICKER_EXPORT(createFileDialog)) create_file = nullptr;
  decltype(&VESK_PICKER_EXPORT(createDirectoryDialog)) create_directory = nullptr;
  decltype(&VESK_PICKER_EXPORT(createSaveDialog)) create_save = nullptr;
  decltype(&VESK_PICKER_EXPORT(destroyDialog)) destroy = nullptr;
  decltype(&VESK_PICKER_EXPORT(showFileDialog)) show_file = nullptr;
  decltype(&VESK_PICKER_EXPORT(showDirectoryDialog)) show_directory = nullptr;
  decltype(&VESK_PICKER_EXPORT(showSaveDialog)) show_save = nullptr;
};

namespace detail {
template <class F>
void find_export(HMODULE library, const char* method, F& out, std::string& missing) {
  const std::string name = std::string("Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_") + method;
  FARPROC address = library != nullptr ? GetProcAddress(library, name.c_str()) : nullptr;
  out = reinterpret_cast<F>(reinterpret_cast<void*>(address));
  if (address == nullptr && missing.empty()) missing = name;
}
}  // namespace detail

// Fills `exports` from `library`; the name of the first native method that is
// not exported, or an empty text when all are.
inline std::string find_picker_exports(HMODULE library, PickerExports& exports) {
  std::string missing;
  detail::find_export(library, "init", exports.init, missing);
  detail::find_export(library, "createFileDialog", exports.create_file, missing);
  detail::find_export(library, "createDirectoryDialog", exports.create_directory, missing);
  detail::find_export(library, "createSaveDialog", exports.create_save, missing);
  detail::find_export(library, "destroyDialog", exports.destroy, missing);
  detail::find_export(library, "showFileDialog", exports.show_file, missing);
  detail::find_export(library, "showDirectoryDialog", exports.show_directory, missing);
  detail::find_export(library, "showSaveDialog", exports.show_save, missing);
  return missing;
}

#undef VESK_PICKER_EXPORT

}  // namespace vesk::picker::testing
