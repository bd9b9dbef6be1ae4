// vesk_share_native: the native methods of
// com.tarnovel.vesk.share.platform.NativeShareBridge.
//
// The arguments are read the same way in every build; what is done with them
// is the platform's (src/platform/<platform>/).
#include <jni.h>

#include <vesk/jni/panic.hpp>
#include <vesk/jni/strings.hpp>

#include "internal_failure.hpp"
#include "share_platform.hpp"

namespace {

// Reads the arguments of showShareSheet. The share library has no way to
// report an internal failure to Java: a negative array length ends the
// process (as does exhausted memory, which leaves the noexcept caller).
vesk::share::ShareArguments read_share_arguments(JNIEnv* env, jstring text, jstring url,
                                                 jobjectArray file_paths, jlong window_handle) {
    vesk::share::ShareArguments arguments;
    try {
        arguments.text = vesk::jni::read_optional_jstring(env, text);
        arguments.url = vesk::jni::read_optional_jstring(env, url);
        arguments.file_paths = vesk::jni::read_string_array(env, file_paths);
    } catch (const vesk::jni::NativePanic& panic) {
        vesk::share::internal_failure(panic.text() ? panic.text()->c_str() : "unknown error");
    }
    arguments.window_handle = static_cast<std::int64_t>(window_handle);
    return arguments;
}

} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tarnovel_vesk_share_platform_NativeShareBridge_init(JNIEnv*,
                                                                                   jobject) noexcept {}

JNIEXPORT jboolean JNICALL
Java_com_tarnovel_vesk_share_platform_NativeShareBridge_isNativeShareSupported(JNIEnv*,
                                                                             jobject) noexcept {
    return vesk::share::native_share_supported() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_tarnovel_vesk_share_platform_NativeShareBridge_showShareSheet(
    JNIEnv* env, jobject, jstring text, jstring url, jobjectArray filePaths,
    jlong windowHandle) noexcept {
    const vesk::share::ShareArguments arguments =
        read_share_arguments(env, text, url, filePaths, windowHandle);
    return static_cast<jint>(vesk::share::show_share_sheet(arguments));
}

} // extern "C"
