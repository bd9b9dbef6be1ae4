// A JNIEnv whose function table the test controls, for the failures a real
// virtual machine cannot be made to produce. Objects are plain C++ records;
// a jobject is the address of one.
#pragma once

#include <jni.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vesk::jni::testing {

class FakeJni {
 public:
  FakeJni();
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env() noexcept { return &holder_.env; }
  // The function table; a test may null any entry.
  JNINativeInterface_& table() noexcept { return table_; }

  // A java.lang.String holding these modified UTF-8 bytes.
  jstring string(std::string modified_utf8);
  // An object of a class other than String (named `class_name`).
  jobject object(std::string class_name = "java/lang/Integer");
  jobjectArray array(std::vector<jobject> elements);

  // Inspecting objects.
  const std::string& string_bytes(jobject string) const;
  const std::vector<jobject>& elements(jobjectArray array) const;
  std::string class_name(jobject class_object) const;
  bool is_class(jobject o) const noexcept { return o != nullptr && obj(o).kind == Object::Kind::Class; }
  // Class references made by FindClass/GetObjectClass and not deleted.
  int live_class_refs() const;

  // --- behaviour knobs -----------------------------------------------------
  bool exception_pending = false;
  bool find_class_throws = false;
  bool find_class_returns_null = false;
  bool get_chars_throws = false;
  bool get_chars_returns_null = false;
  std::optional<jsize> array_length;  // overrides the real length
  jsize element_throws_at = -1;
  bool new_string_throws = false;
  bool new_string_returns_null = false;
  bool new_object_array_throws = false;
  bool new_object_array_returns_null = false;
  jsize set_element_throws_at = -1;
  jint throw_new_result = 0;  // non-zero: ThrowNew fails without throwing

  // --- records ---------------------------------------------------------------
  std::vector<std::string> calls;        // names of the functions called, in order
  std::vector<std::string> thrown;       // "<class>: <message bytes>" for each ThrowNew
  std::vector<jobject> deleted;          // arguments of DeleteLocalRef
  std::vector<std::string> new_strings;  // arguments of NewStringUTF
  int live_chars = 0;                    // GetStringUTFChars not yet released

  int count(const std::string& function) const;

 private:
  struct Object {
    enum class Kind { Class, String, Other, Array } kind;
    std::string text;  // class name, string bytes or the other object's class
    std::vector<jobject> elements;
  };
  struct Holder {
    JNIEnv env;
    FakeJni* self;
  };

  static FakeJni& self(JNIEnv* env) { return *reinterpret_cast<Holder*>(env)->self; }
  static Object& obj(jobject o) { return *reinterpret_cast<Object*>(o); }
  jobject make(Object o);
  void raise(const char* what);

  static jclass JNICALL FindClass(JNIEnv*, const char*);
  static jclass JNICALL GetObjectClass(JNIEnv*, jobject);
  static jboolean JNICALL IsAssignableFrom(JNIEnv*, jclass, jclass);
  static const char* JNICALL GetStringUTFChars(JNIEnv*, jstring, jboolean*);
  static void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char*);
  static jstring JNICALL NewStringUTF(JNIEnv*, const char*);
  static jsize JNICALL GetArrayLength(JNIEnv*, jarray);
  static jobject JNICALL GetObjectArrayElement(JNIEnv*, jobjectArray, jsize);
  static jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize, jclass, jobject);
  static void JNICALL SetObjectArrayElement(JNIEnv*, jobjectArray, jsize, jobject);
  static void JNICALL DeleteLocalRef(JNIEnv*, jobject);
  static jboolean JNICALL ExceptionCheck(JNIEnv*);
  static jint JNICALL ThrowNew(JNIEnv*, jclass, const char*);

  JNINativeInterface_ table_{};
  Holder holder_{};
  std::deque<Object> objects_;
};

}  // namespace vesk::jni::testing
