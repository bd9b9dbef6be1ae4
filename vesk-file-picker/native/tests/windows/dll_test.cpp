// vesk_filepicker_native.dll under a real loader, its native methods called
// by name with a fake JNIEnv.
#include <windows.h>

#include <gtest/gtest.h>
#include <jni.h>

#include <thread>

#include "dll_exports.hpp"
#include "fake_jni_env.hpp"
#include "picker_exports.hpp"

namespace {

using vesk::jni::testing::FakeJni;
using vesk::jni::testing::LoadedDll;
using vesk::picker::testing::find_picker_exports;
using vesk::picker::testing::PickerExports;

class PickerDll : public ::testing::Test, protected PickerExports {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dll.loaded()) << "LoadLibraryW failed: " << GetLastError();
    ASSERT_EQ(find_picker_exports(dll.module(), *this), "");
  }

  LoadedDll dll{L"vesk_filepicker_native.dll"};
};

TEST_F(PickerDll, HandlesAreDescriptionsOnTheProcessHeap) {
  FakeJni jni;
  init(jni.env(), nullptr);
  const jlong handles[] = {
      create_file(jni.env(), nullptr, jni.string("t"), jni.string("C:\\"), jni.array({jni.string("png")}), JNI_TRUE, 0x2a),
      create_directory(jni.env(), nullptr, nullptr, nullptr, 0),
      create_save(jni.env(), nullptr, nullptr, nullptr, jni.string("a.txt"), jni.string("txt"), 0),
  };
  for (jlong handle : handles) {
    ASSERT_NE(handle, 0);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, reinterpret_cast<void*>(static_cast<std::intptr_t>(handle))));
    destroy(jni.env(), nullptr, handle);
  }
  destroy(jni.env(), nullptr, 0);
  EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
  EXPECT_TRUE(jni.thrown.empty());
}

TEST_F(PickerDll, OnAThreadInTheMultiThreadedApartmentNoDialogIsShown) {
  FakeJni jni;
  const jlong open = create_file(jni.env(), nullptr, jni.string("Never shown"), nullptr, nullptr, JNI_FALSE, 0);
  const jlong several = create_file(jni.env(), nullptr, jni.string("Never shown"), nullptr, nullptr, JNI_TRUE, 0);
  ASSERT_NE(open, 0);
  ASSERT_NE(several, 0);
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (jlong handle : {open, several}) {
      jobjectArray files = show_file(jni.env(), nullptr, handle);
      ASSERT_NE(files, nullptr);
      EXPECT_TRUE(jni.elements(files).empty());
    }
    EXPECT_EQ(show_directory(jni.env(), nullptr, open), nullptr);
    EXPECT_EQ(show_save(jni.env(), nullptr, open), nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(FindWindowW(nullptr, L"Never shown"), nullptr);
  EXPECT_TRUE(jni.thrown.empty());
  EXPECT_FALSE(jni.exception_pending);
  destroy(jni.env(), nullptr, open);
  destroy(jni.env(), nullptr, several);
}

TEST_F(PickerDll, ShowFileDialogOnADirectoryOrSaveHandleShowsNothing) {
  FakeJni jni;
  const jlong handles[] = {create_directory(jni.env(), nullptr, jni.string("Never shown"), nullptr, 0),
                           create_save(jni.env(), nullptr, jni.string("Never shown"), nullptr, nullptr, nullptr, 0)};
  for (jlong handle : handles) {
    jobjectArray files = show_file(jni.env(), nullptr, handle);
    ASSERT_NE(files, nullptr);
    EXPECT_TRUE(jni.elements(files).empty());
    destroy(jni.env(), nullptr, handle);
  }
  EXPECT_TRUE(jni.thrown.empty());
}

TEST_F(PickerDll, ANegativeExtensionCountIsReportedAsANativePanic) {
  FakeJni jni;
  jobjectArray extensions = jni.array({jni.string("png")});
  jni.array_length = -1;
  EXPECT_EQ(create_file(jni.env(), nullptr, nullptr, nullptr, extensions, JNI_FALSE, 0), 0);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"java/lang/RuntimeException: Native panic: capacity overflow"});
}

}  // namespace
