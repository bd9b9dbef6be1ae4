// Linux terms: X11 parent windows and byte-string paths.
#include <gtest/gtest.h>

#include "fake_jni_env.hpp"
#include "platform_types.hpp"
#include "result_array.hpp"

namespace vesk::picker {
namespace {

using vesk::jni::testing::FakeJni;

TEST(LinuxParentWindow, IsTheX11WindowOnScreenZeroWithoutAConnection) {
  const auto parent = parent_window_from_java(42);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->window.window, 42u);
  EXPECT_EQ(parent->window.visual_id, 0u);
  EXPECT_EQ(parent->display.connection, nullptr);
  EXPECT_EQ(parent->display.screen, 0);
}

TEST(LinuxResultArray, IllFormedPathBytesBecomeReplacementCharacters) {
  FakeJni jni;
  jobjectArray array = make_result_array(jni.env(), {std::string("/b\xFF", 3)});
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(jni.elements(array).size(), 1u);
  EXPECT_EQ(jni.string_bytes(jni.elements(array)[0]), "/b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vesk::picker
