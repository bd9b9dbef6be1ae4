// The native methods and the result array against a fake JNIEnv, for the
// failures a real virtual machine cannot be made to produce.
#include <gtest/gtest.h>
#include <jni.h>

#include "dialog_config.hpp"
#include "fake_jni_env.hpp"
#include "result_array.hpp"
#include "../bridge_exports.hpp"

namespace vesk::picker {
namespace {

using vesk::jni::testing::FakeJni;

TEST(ResultArray, HoldsThePathsInOrderAndDeletesEachString) {
  FakeJni jni;
  jobjectArray array = make_result_array(
      jni.env(), {native_path_from_utf8("/a"), native_path_from_utf8("/\xC3\xA9"), native_path_from_utf8("/\xF0\x9F\x98\x80")});
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(jni.elements(array).size(), 3u);
  EXPECT_EQ(jni.string_bytes(jni.elements(array)[0]), "/a");
  EXPECT_EQ(jni.string_bytes(jni.elements(array)[1]), "/\xC3\xA9");
  EXPECT_EQ(jni.string_bytes(jni.elements(array)[2]), "/\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(jni.deleted, jni.elements(array));
  EXPECT_TRUE(jni.thrown.empty());
}

TEST(ResultArray, EmptyListGivesEmptyArray) {
  FakeJni jni;
  jobjectArray array = make_result_array(jni.env(), {});
  ASSERT_NE(array, nullptr);
  EXPECT_TRUE(jni.elements(array).empty());
}

TEST(ResultArray, FailedSteps) {
  struct Case {
    const char* name;
    void (*arrange)(FakeJni&);
    std::vector<std::string> thrown;
  };
  const Case cases[] = {
      // The fake answers null for RuntimeException as well, so nothing can be thrown.
      {"FindClass answers null", [](FakeJni& f) { f.find_class_returns_null = true; }, {}},
      {"NewObjectArray answers null", [](FakeJni& f) { f.new_object_array_returns_null = true; },
       {"java/lang/RuntimeException: Failed to create result array: Null pointer in NewObjectArray result"}},
      {"NewStringUTF answers null", [](FakeJni& f) { f.new_string_returns_null = true; },
       {"java/lang/RuntimeException: Failed to create result array: Null pointer in NewStringUTF result"}},
      // A step that raised keeps its own exception; no RuntimeException follows.
      {"FindClass raises", [](FakeJni& f) { f.find_class_throws = true; }, {"java/lang/NoClassDefFoundError"}},
      {"NewObjectArray raises", [](FakeJni& f) { f.new_object_array_throws = true; },
       {"java/lang/OutOfMemoryError"}},
      {"NewStringUTF raises", [](FakeJni& f) { f.new_string_throws = true; }, {"java/lang/OutOfMemoryError"}},
      {"SetObjectArrayElement raises", [](FakeJni& f) { f.set_element_throws_at = 1; },
       {"java/lang/ArrayStoreException"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJni jni;
    c.arrange(jni);
    EXPECT_EQ(make_result_array(jni.env(), {native_path_from_utf8("/a"), native_path_from_utf8("/b")}), nullptr);
    EXPECT_EQ(jni.thrown, c.thrown);
  }
}

TEST(Bridge, NegativeExtensionCountPanicsAndMakesNoHandle) {
  FakeJni jni;
  jobjectArray extensions = jni.array({jni.string("png")});
  jni.array_length = -1;
  jlong handle = Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createFileDialog(
      jni.env(), nullptr, jni.string("t"), nullptr, extensions, JNI_TRUE, 0);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{"java/lang/RuntimeException: Native panic: capacity overflow"});
}

TEST(Bridge, CreateFileDialogStoresItsArguments) {
  FakeJni jni;
  jobjectArray extensions = jni.array({jni.string("png"), jni.string(""), nullptr, jni.object()});
  jlong handle = Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createFileDialog(
      jni.env(), nullptr, nullptr, jni.string(""), extensions, JNI_TRUE, 42);
  ASSERT_NE(handle, 0);
  const DialogConfig& config = dialog_config_at(handle);
  EXPECT_EQ(config.extensions, (std::vector<std::string>{"png", ""}));
  EXPECT_EQ(config.title, std::nullopt);
  EXPECT_EQ(config.initial_directory, "");
  EXPECT_TRUE(std::get<DialogKind::Open>(config.kind.value).multiple);
  EXPECT_EQ(config.parent_window, parent_window_from_java(42));
  Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_destroyDialog(jni.env(), nullptr, handle);
}

TEST(Bridge, CreateSaveDialogReadsTheExtensionFirst) {
  FakeJni jni;
  // The first read raises: everything read after it is absent.
  jni.get_chars_throws = true;
  jlong handle = Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createSaveDialog(
      jni.env(), nullptr, jni.string("title"), jni.string("/dir"), jni.string("n.txt"), jni.string("txt"), 0);
  ASSERT_NE(handle, 0);
  const DialogConfig& config = dialog_config_at(handle);
  EXPECT_TRUE(config.extensions.empty());
  EXPECT_EQ(config.title, std::nullopt);
  EXPECT_EQ(config.initial_directory, std::nullopt);
  EXPECT_EQ(std::get<DialogKind::Save>(config.kind.value).file_name, std::nullopt);
  EXPECT_EQ(jni.count("GetStringUTFChars"), 1);
  Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_destroyDialog(jni.env(), nullptr, handle);
}

TEST(Bridge, CreateSaveDialogExtensionList) {
  struct Case {
    const char* extension;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{nullptr, {}}, Case{"", {}}, Case{"txt", {"txt"}}}) {
    FakeJni jni;
    jlong handle = Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createSaveDialog(
        jni.env(), nullptr, nullptr, nullptr, nullptr, c.extension ? jni.string(c.extension) : nullptr, 0);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(dialog_config_at(handle).extensions, c.want);
    EXPECT_FALSE(dialog_config_at(handle).parent_window);
    Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_destroyDialog(jni.env(), nullptr, handle);
  }
}

}  // namespace
}  // namespace vesk::picker
