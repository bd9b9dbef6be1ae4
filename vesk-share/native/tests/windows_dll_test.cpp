// The Windows DLL under a real loader: sharing is not supported, every call
// reads its arguments as on macOS and answers 2, and nothing is shown.
#include <windows.h>

#include <dll_exports.hpp>
#include <fake_jni_env.hpp>

#include <gtest/gtest.h>
#include <jni.h>

#include <functional>

namespace {

using vesk::jni::testing::FakeJni;
using vesk::jni::testing::LoadedDll;

using InitFn = void(JNICALL*)(JNIEnv*, jobject);
using SupportedFn = jboolean(JNICALL*)(JNIEnv*, jobject);
using ShowFn = jint(JNICALL*)(JNIEnv*, jobject, jstring, jstring, jobjectArray, jlong);

class ShareDll : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dll.loaded()) << "LoadLibraryW failed: " << GetLastError(); }

  LoadedDll dll{L"vesk_share_native.dll"};
};

// Top-level windows of this process that are visible.
int visible_windows_of_this_process() {
  struct Count {
    int n = 0;
  } count;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId() && IsWindowVisible(window)) ++reinterpret_cast<Count*>(data)->n;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&count));
  return count.n;
}

TEST_F(ShareDll, InitDoesNothingAndSharingIsNotSupported) {
  FakeJni jni;
  dll.function<InitFn>("Java_com_tarnovel_vesk_share_platform_NativeShareBridge_init")(jni.env(), nullptr);
  EXPECT_EQ(dll.function<SupportedFn>("Java_com_tarnovel_vesk_share_platform_NativeShareBridge_isNativeShareSupported")(
                jni.env(), nullptr),
            JNI_FALSE);
  EXPECT_TRUE(jni.calls.empty());
}

TEST_F(ShareDll, ShowShareSheetAnswersTwoForAnyArguments) {
  const ShowFn show = dll.function<ShowFn>("Java_com_tarnovel_vesk_share_platform_NativeShareBridge_showShareSheet");
  struct Case {
    const char* name;
    std::function<jint(FakeJni&)> call;
    int strings_read;  // GetStringUTFChars, each released again
  };
  const Case cases[] = {
      {"nothing", [&](FakeJni& j) { return show(j.env(), nullptr, nullptr, nullptr, nullptr, 0); }, 0},
      {"empty text", [&](FakeJni& j) { return show(j.env(), nullptr, j.string(""), nullptr, nullptr, 0); }, 1},
      {"text, url and two paths with a null between",
       [&](FakeJni& j) {
         jobjectArray paths = j.array({j.string("C:\\a.txt"), nullptr, j.string("C:\\b.txt")});
         return show(j.env(), nullptr, j.string("t"), j.string("https://example.org"), paths, 0x1234);
       },
       4},
      {"empty path list and a window", [&](FakeJni& j) { return show(j.env(), nullptr, nullptr, nullptr, j.array({}), 7); },
       0},
      {"a url that is no url",
       [&](FakeJni& j) { return show(j.env(), nullptr, nullptr, j.string("not a url"), nullptr, 0); }, 1},
      {"non-String objects", [&](FakeJni& j) { return show(j.env(), nullptr, static_cast<jstring>(j.object()), nullptr, j.array({j.object()}), 0); },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJni jni;
    EXPECT_EQ(c.call(jni), 2);
    EXPECT_EQ(jni.count("GetStringUTFChars"), c.strings_read);
    EXPECT_EQ(jni.live_chars, 0);
    EXPECT_TRUE(jni.thrown.empty());
    EXPECT_FALSE(jni.exception_pending);
  }
  EXPECT_EQ(visible_windows_of_this_process(), 0);
}

TEST_F(ShareDll, AnExceptionRaisedWhileReadingThePathsStaysPending) {
  const ShowFn show = dll.function<ShowFn>("Java_com_tarnovel_vesk_share_platform_NativeShareBridge_showShareSheet");
  FakeJni jni;
  jni.element_throws_at = 1;
  jobjectArray paths = jni.array({jni.string("C:\\a"), jni.string("C:\\b"), jni.string("C:\\c")});
  EXPECT_EQ(show(jni.env(), nullptr, jni.string("t"), nullptr, paths, 0), 2);
  EXPECT_TRUE(jni.exception_pending);
  EXPECT_EQ(jni.count("GetObjectArrayElement"), 2);  // the reading stopped there
  EXPECT_EQ(jni.count("ThrowNew"), 0);               // and nothing else was thrown
}

}  // namespace
