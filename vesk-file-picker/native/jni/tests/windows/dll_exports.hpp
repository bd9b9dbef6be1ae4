// A JNI library loaded the way a Windows virtual machine loads it: by file
// name through the system loader, its native methods looked up by name.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace vesk::jni::testing {

class LoadedDll {
 public:
  explicit LoadedDll(const wchar_t* file_name) : module_(LoadLibraryW(file_name)) {}
  LoadedDll(const LoadedDll&) = delete;
  LoadedDll& operator=(const LoadedDll&) = delete;
  ~LoadedDll() {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  bool loaded() const noexcept { return module_ != nullptr; }
  HMODULE module() const noexcept { return module_; }

  // The export `name` as a function of type F; a test failure when missing.
  template <class F>
  F function(const char* name) const {
    FARPROC address = module_ != nullptr ? GetProcAddress(module_, name) : nullptr;
    EXPECT_NE(address, nullptr) << "missing export " << name;
    return reinterpret_cast<F>(reinterpret_cast<void*>(address));
  }

 private:
  HMODULE module_;
};

}  // namespace vesk::jni::testing
