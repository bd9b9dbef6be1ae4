// The share library's JNI entry points, as the tests call them.
#pragma once

#include <jni.h>

extern "C" {
void Java_com_tarnovel_vesk_share_platform_NativeShareBridge_init(JNIEnv*, jobject) noexcept;
jboolean Java_com_tarnovel_vesk_share_platform_NativeShareBridge_isNativeShareSupported(JNIEnv*, jobject) noexcept;
jint Java_com_tarnovel_vesk_share_platform_NativeShareBridge_showShareSheet(JNIEnv*, jobject, jstring, jstring,
                                                                           jobjectArray, jlong) noexcept;
}
