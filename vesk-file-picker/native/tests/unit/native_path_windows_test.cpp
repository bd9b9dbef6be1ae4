// Windows terms: HWND parents, UTF-16 paths, descriptions on the process heap.
#include <gtest/gtest.h>

#include "dialog_config.hpp"
#include "fake_jni_env.hpp"
#include "platform_types.hpp"
#include "result_array.hpp"

namespace vesk::picker {
namespace {

using vesk::jni::testing::FakeJni;

TEST(WindowsParentWindow, IsTheHwndWithoutAModuleInstance) {
  const auto parent = parent_window_from_java(0x2a);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->window.hwnd, reinterpret_cast<HWND>(0x2a));
  EXPECT_EQ(parent->window.hinstance, nullptr);
}

TEST(WindowsPaths, Utf8TextBecomesUtf16) {
  EXPECT_EQ(native_path_from_utf8("C:\\a"), u"C:\\a");
  EXPECT_EQ(native_path_from_utf8("C:\\\xC3\xA9\xF0\x9F\x98\x80"), u"C:\\\u00E9\U0001F600");
  EXPECT_EQ(native_path_from_utf8(""), u"");
}

TEST(WindowsResultArray, UnpairedSurrogatesBecomeOneReplacementCharacterEach) {
  FakeJni jni;
  const NativePath high_alone = u"C:\\a\xD800.txt";
  const NativePath low_alone = u"C:\\\xDC00";
  const NativePath reversed = u"C:\\\xDC00\xD800";
  jobjectArray array = make_result_array(jni.env(), {high_alone, low_alone, reversed});
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(jni.elements(array).size(), 3u);
  EXPECT_EQ(jni.string_bytes(jni.elements(array)[0]), "C:\\a\xEF\xBF\xBD.txt");
  EXPECT_EQ(jni.string_bytes(jni.elements(array)[1]), "C:\\\xEF\xBF\xBD");
  EXPECT_EQ(jni.string_bytes(jni.elements(array)[2]), "C:\\\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(WindowsDialogHandle, TheDescriptionLivesOnTheProcessHeap) {
  const DialogHandle handle = box_dialog_config(
      DialogConfig{{"png"}, std::string("T"), std::nullopt, DialogKind{DialogKind::Open{false}}, std::nullopt});
  void* const room = reinterpret_cast<void*>(static_cast<std::intptr_t>(handle));
  EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, room));
  EXPECT_GE(HeapSize(GetProcessHeap(), 0, room), sizeof(DialogConfig));
  destroy_dialog_config(handle);
}

}  // namespace
}  // namespace vesk::picker
