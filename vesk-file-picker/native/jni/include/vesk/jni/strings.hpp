// Java strings and string arrays read as UTF-8 texts, and paths handed to Java.
#pragma once

#include <jni.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::jni {

// Reads a Java String argument as UTF-8. Absent for a null reference, for an
// object that is not a java.lang.String, when an exception is already pending
// and when any JNI step fails. Never throws a Java exception of its own.
std::optional<std::string> read_optional_jstring(JNIEnv* env, jobject value);

// Reads a Java String[] argument as a list of UTF-8 texts, in array order,
// skipping null and unreadable elements. The reading ends at the first pending
// Java exception, which stays pending. Throws NativePanic("capacity overflow")
// when the array reports a negative length.
std::vector<std::string> read_string_array(JNIEnv* env, jobjectArray array);

// A path as the virtual machine's modified UTF-8, without a terminating zero:
// POSIX path bytes (ill-formed parts become U+FFFD) ...
std::string path_to_modified_utf8(std::string_view path_bytes);
// ... or a Windows UTF-16 path (each unpaired surrogate becomes U+FFFD).
std::string path_to_modified_utf8(std::u16string_view path);

// A new local reference to a Java String holding the path, or null when the
// virtual machine cannot make it (its exception, if any, stays pending).
jstring path_to_jstring(JNIEnv* env, std::string_view path_bytes);
jstring path_to_jstring(JNIEnv* env, std::u16string_view path);

}  // namespace vesk::jni
