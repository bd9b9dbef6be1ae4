#include "vesk/jni/strings.hpp"

namespace vesk::jni {
std::optional<std::string> read_optional_jstring(JNIEnv*, jobject) { return std::nullopt; }
std::vector<std::string> read_string_array(JNIEnv*, jobjectArray) { return {}; }
std::string path_to_modified_utf8(std::string_view path_bytes) { return std::string(path_bytes); }
std::string path_to_modified_utf8(std::u16string_view) { return {}; }
jstring path_to_jstring(JNIEnv*, std::string_view) { return nullptr; }
jstring path_to_jstring(JNIEnv*, std::u16string_view) { return nullptr; }
}  // namespace vesk::jni
