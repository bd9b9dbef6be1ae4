// The Linux build of the JNI methods, with a fake JNIEnv for failures that a
// real virtual machine does not produce.
#include "jni_exports.hpp"

#include <fake_jni_env.hpp>

#include <gtest/gtest.h>

namespace {

using vesk::jni::testing::FakeJni;

jint show(FakeJni& jni, jstring text, jstring url, jobjectArray paths, jlong window = 0) {
    return Java_com_tarnovel_vesk_share_platform_NativeShareBridge_showShareSheet(jni.env(), nullptr, text, url,
                                                                                 paths, window);
}

TEST(UnsupportedShare, InitDoesNothingAndSharingIsNotSupported) {
    FakeJni jni;
    Java_com_tarnovel_vesk_share_platform_NativeShareBridge_init(jni.env(), nullptr);
    EXPECT_EQ(Java_com_tarnovel_vesk_share_platform_NativeShareBridge_isNativeShareSupported(jni.env(), nullptr),
              JNI_FALSE);
    EXPECT_TRUE(jni.calls.empty());
}

TEST(UnsupportedShare, ReadsEveryArgumentAndReturnsTwo) {
    FakeJni jni;
    jobjectArray paths = jni.array({jni.string("/tmp/a"), nullptr, jni.string("/tmp/b")});
    EXPECT_EQ(show(jni, jni.string("text"), jni.string("https://example.org"), paths, 1234), 2);
    EXPECT_EQ(jni.count("GetStringUTFChars"), 4);
    EXPECT_EQ(jni.count("ReleaseStringUTFChars"), 4);
    EXPECT_EQ(jni.count("GetObjectArrayElement"), 3);
    EXPECT_FALSE(jni.exception_pending);
}

TEST(UnsupportedShare, AnExceptionRaisedWhileReadingThePathsStaysPending) {
    FakeJni jni;
    jni.element_throws_at = 1;
    jobjectArray paths = jni.array({jni.string("/tmp/a"), jni.string("/tmp/b"), jni.string("/tmp/c")});
    EXPECT_EQ(show(jni, nullptr, nullptr, paths), 2);
    EXPECT_TRUE(jni.exception_pending);
    EXPECT_EQ(jni.count("GetObjectArrayElement"), 2); // the reading stopped there
    EXPECT_EQ(jni.count("ThrowNew"), 0);              // and nothing else was thrown
}

TEST(UnsupportedShareDeathTest, ANegativeArrayLengthEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeJni jni;
    jni.array_length = -1;
    jobjectArray paths = jni.array({});
    EXPECT_DEATH(show(jni, nullptr, nullptr, paths), "vesk_share_native: internal failure: capacity overflow");
}

} // namespace
