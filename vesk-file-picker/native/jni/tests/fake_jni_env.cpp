/*
 * Stands in for a JNI environment in tests: a function table whose entries are static functions
 * that log each call by name, act on fake objects kept in objects_, and raise exceptions by
 * setting a pending flag. Handles are the addresses of those objects. Switches set on the fake
 * beforehand make chosen steps throw, return null, or report other lengths and results. Tests then
 * read back the call log, the deleted handles, the bytes of new strings, the thrown exceptions and
 * the count of unreleased character copies.
 */
#include "fake_jni_env.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vesk::jni::testing {

FakeJni::FakeJni() {
  table_.FindClass = &FindClass;
  table_.GetObjectClass = &GetObjectClass;
  table_.IsAssignableFrom = &IsAssignableFrom;
  table_.GetStringUTFChars = &GetStringUTFChars;
  table_.ReleaseStringUTFChars = &ReleaseStringUTFChars;
  table_.NewStringUTF = &NewStringUTF;
  table_.GetArrayLength = &GetArrayLength;
  table_.GetObjectArrayElement = &GetObjectArrayElement;
  table_.NewObjectArray = &NewObjectArray;
  table_.SetObjectArrayElement = &SetObjectArrayElement;
  table_.DeleteLocalRef = &DeleteLocalRef;
  table_.ExceptionCheck = &ExceptionCheck;
  table_.ThrowNew = &ThrowNew;
  // holder_ carries the JNIEnv handed to code under test and a pointer back to this fake.
  holder_.env.functions = &table_;
  holder_.self = this;
}

// A handle is the address of the Object just stored in objects_.
jobject FakeJni::make(Object o) {
  objects_.push_back(std::move(o));
  return reinterpret_cast<jobject>(&objects_.back());
}

// The bytes are kept as given and are never checked for modified UTF-8.
jstring FakeJni::string(std::string modified_utf8) {
  return static_cast<jstring>(make({Object::Kind::String, std::move(modified_utf8), {}}));
}

jobject FakeJni::object(std::string class_name) { return make({Object::Kind::Other, std::move(class_name), {}}); }

// Every fake array carries the String[] descriptor, whatever its elements are.
jobjectArray FakeJni::array(std::vector<jobject> elements) {
  return static_cast<jobjectArray>(make({Object::Kind::Array, "[Ljava/lang/String;", std::move(elements)}));
}

// A handle of the wrong kind throws logic_error, so a test's misuse fails loudly.
const std::string& FakeJni::string_bytes(jobject string) const {
  if (obj(string).kind != Object::Kind::String) throw std::logic_error("not a fake string");
  return obj(string).text;
}

const std::vector<jobject>& FakeJni::elements(jobjectArray array) const {
  if (obj(array).kind != Object::Kind::Array) throw std::logic_error("not a fake array");
  return obj(array).elements;
}

std::string FakeJni::class_name(jobject class_object) const {
  if (obj(class_object).kind != Object::Kind::Class) throw std::logic_error("not a fake class");
  return obj(class_object).text;
}

// Classes made minus deletions of class handles; after one FindClass, one GetObjectClass and the
// deletion of both results, the count is 0.
int FakeJni::live_class_refs() const {
  int made = 0;
  for (const Object& o : objects_) made += o.kind == Object::Kind::Class ? 1 : 0;
  int gone = 0;
  for (jobject o : deleted) gone += is_class(o) ? 1 : 0;
  return made - gone;
}

int FakeJni::count(const std::string& function) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), function));
}

void FakeJni::raise(const char* what) {
  exception_pending = true;
  thrown.push_back(what);
}

// find_class_throws wins over find_class_returns_null; each successful call makes a new class
// object, so two lookups give distinct handles.
jclass JNICALL FakeJni::FindClass(JNIEnv* env, const char* name) {
  auto& f = self(env);
  f.calls.push_back("FindClass");
  if (f.find_class_throws) {
    f.raise("java/lang/NoClassDefFoundError");
    return nullptr;
  }
  if (f.find_class_returns_null) return nullptr;
  return static_cast<jclass>(f.make({Object::Kind::Class, name, {}}));
}

// A fake array's class is named by its descriptor, and an Other object's class by its text.
jclass JNICALL FakeJni::GetObjectClass(JNIEnv* env, jobject o) {
  auto& f = self(env);
  f.calls.push_back("GetObjectClass");
  const Object& x = obj(o);
  std::string name = x.kind == Object::Kind::String ? "java/lang/String"
                     : x.kind == Object::Kind::Class ? "java/lang/Class"
                                                     : x.text;
  return static_cast<jclass>(f.make({Object::Kind::Class, std::move(name), {}}));
}

// Only a matching name or a java/lang/Object target counts; no other superclass is known.
jboolean JNICALL FakeJni::IsAssignableFrom(JNIEnv* env, jclass from, jclass to) {
  auto& f = self(env);
  f.calls.push_back("IsAssignableFrom");
  const bool ok = obj(from).text == obj(to).text || obj(to).text == "java/lang/Object";
  return ok ? JNI_TRUE : JNI_FALSE;
}

const char* JNICALL FakeJni::GetStringUTFChars(JNIEnv* env, jstring s, jboolean* is_copy) {
  auto& f = self(env);
  f.calls.push_back("GetStringUTFChars");
  // is_copy is set before the failure switches, so it is JNI_TRUE even on a failed call.
  if (is_copy != nullptr) *is_copy = JNI_TRUE;
  if (f.get_chars_throws) {
    f.raise("java/lang/OutOfMemoryError");
    return nullptr;
  }
  if (f.get_chars_returns_null) return nullptr;
  const std::string& bytes = obj(s).text;
  char* copy = new char[bytes.size() + 1];
  std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
  // live_chars counts the copies not yet released, which tests expect back at 0.
  ++f.live_chars;
  return copy;
}

void JNICALL FakeJni::ReleaseStringUTFChars(JNIEnv* env, jstring, const char* chars) {
  auto& f = self(env);
  f.calls.push_back("ReleaseStringUTFChars");
  --f.live_chars;
  delete[] chars;
}

jstring JNICALL FakeJni::NewStringUTF(JNIEnv* env, const char* bytes) {
  auto& f = self(env);
  f.calls.push_back("NewStringUTF");
  // The bytes are logged before the failure switches, so tests can check what would have been
  // made.
  f.new_strings.emplace_back(bytes);
  if (f.new_string_throws) {
    f.raise("java/lang/OutOfMemoryError");
    return nullptr;
  }
  if (f.new_string_returns_null) return nullptr;
  return f.string(bytes);
}

jsize JNICALL FakeJni::GetArrayLength(JNIEnv* env, jarray a) {
  auto& f = self(env);
  f.calls.push_back("GetArrayLength");
  // array_length overrides the real size, letting a test report, for example, a negative length.
  if (f.array_length) return *f.array_length;
  return static_cast<jsize>(obj(a).elements.size());
}

jobject JNICALL FakeJni::GetObjectArrayElement(JNIEnv* env, jobjectArray a, jsize i) {
  auto& f = self(env);
  f.calls.push_back("GetObjectArrayElement");
  const auto& elements = obj(a).elements;
  // element_throws_at makes one chosen index fail; an element is returned as stored, without a new
  // handle.
  if (i == f.element_throws_at || i < 0 || static_cast<std::size_t>(i) >= elements.size()) {
    f.raise("java/lang/ArrayIndexOutOfBoundsException");
    return nullptr;
  }
  return elements[static_cast<std::size_t>(i)];
}

jobjectArray JNICALL FakeJni::NewObjectArray(JNIEnv* env, jsize n, jclass, jobject initial) {
  auto& f = self(env);
  f.calls.push_back("NewObjectArray");
  if (f.new_object_array_throws) {
    f.raise("java/lang/OutOfMemoryError");
    return nullptr;
  }
  if (f.new_object_array_returns_null) return nullptr;
  return f.array(std::vector<jobject>(static_cast<std::size_t>(n), initial));
}

void JNICALL FakeJni::SetObjectArrayElement(JNIEnv* env, jobjectArray a, jsize i, jobject value) {
  auto& f = self(env);
  f.calls.push_back("SetObjectArrayElement");
  auto& elements = obj(a).elements;
  if (i == f.set_element_throws_at || i < 0 || static_cast<std::size_t>(i) >= elements.size()) {
    f.raise("java/lang/ArrayStoreException");
    return;
  }
  elements[static_cast<std::size_t>(i)] = value;
}

void JNICALL FakeJni::DeleteLocalRef(JNIEnv* env, jobject o) {
  auto& f = self(env);
  f.calls.push_back("DeleteLocalRef");
  // The call is only logged: the object stays in objects_, so its handle can still be read.
  f.deleted.push_back(o);
}

jboolean JNICALL FakeJni::ExceptionCheck(JNIEnv* env) {
  auto& f = self(env);
  f.calls.push_back("ExceptionCheck");
  return f.exception_pending ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL FakeJni::ThrowNew(JNIEnv* env, jclass c, const char* message) {
  auto& f = self(env);
  f.calls.push_back("ThrowNew");
  // A nonzero throw_new_result is returned with no exception raised.
  if (f.throw_new_result != 0) return f.throw_new_result;
  f.exception_pending = true;
  f.thrown.push_back(obj(c).text + ": " + message);
  return 0;
}

}  // namespace vesk::jni::testing
