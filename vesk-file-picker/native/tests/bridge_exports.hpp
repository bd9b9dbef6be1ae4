// The file-dialog library's JNI entry points, as the tests call them.
#pragma once

#include <jni.h>

extern "C" {
JNIEXPORT void JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_init(JNIEnv*, jobject);
JNIEXPORT jlong JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createFileDialog(
    JNIEnv*, jobject, jstring, jstring, jobjectArray, jboolean, jlong);
JNIEXPORT jlong JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createDirectoryDialog(
    JNIEnv*, jobject, jstring, jstring, jlong);
JNIEXPORT jlong JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createSaveDialog(
    JNIEnv*, jobject, jstring, jstring, jstring, jstring, jlong);
JNIEXPORT void JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_destroyDialog(JNIEnv*, jobject,
                                                                                                   jlong);
JNIEXPORT jobjectArray JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showFileDialog(
    JNIEnv*, jobject, jlong);
JNIEXPORT jstring JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showDirectoryDialog(
    JNIEnv*, jobject, jlong);
JNIEXPORT jstring JNICALL Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showSaveDialog(JNIEnv*,
                                                                                                      jobject, jlong);
}
