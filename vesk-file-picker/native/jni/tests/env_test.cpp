// The typed JNIEnv steps against a fake function table.
#include <gtest/gtest.h>

#include "fake_jni_env.hpp"
#include "vesk/jni/env.hpp"

namespace vesk::jni {
namespace {

using testing::FakeJni;

// Without an environment every step fails before any call, with kind NullEnv and its fixed text.
TEST(Env, NullEnvironmentFailsEveryStep) {
  const Env e(nullptr);
  EXPECT_EQ(e.find_class("java/lang/String").error().text, "JNIEnv pointer is null");
  EXPECT_EQ(e.exception_check().error().text, "JNIEnv pointer is null");
  EXPECT_EQ(e.delete_local_ref(nullptr).error().kind, JniError::Kind::NullEnv);
}

// A null function table is caught before any entry is called, so the fake logs nothing.
TEST(Env, NullTableFailsWithoutCalling) {
  FakeJni f;
  // The table is removed after construction, so Env gets a real JNIEnv whose table is null.
  f.env()->functions = nullptr;
  const Env e(f.env());
  EXPECT_EQ(e.new_string_utf("x").error().text, "JNIEnv function table is null");
  EXPECT_EQ(e.get_array_length(nullptr).error().kind, JniError::Kind::NullTable);
  EXPECT_TRUE(f.calls.empty());
}

// A missing entry is reported by its JNI name, and no entry is called.
TEST(Env, NullEntryFailsWithoutCalling) {
  FakeJni f;
  f.table().FindClass = nullptr;
  f.table().SetObjectArrayElement = nullptr;
  const Env e(f.env());
  EXPECT_EQ(e.find_class("java/lang/String").error().text, "JNIEnv function FindClass is null");
  EXPECT_EQ(e.set_object_array_element(nullptr, 0, nullptr).error().text,
            "JNIEnv function SetObjectArrayElement is null");
  EXPECT_TRUE(f.calls.empty());
}

// get_string_utf_chars depends on ExceptionCheck, so without it the step ends before
// GetStringUTFChars and no copy is left to release.
TEST(Env, CheckedStepNeedsExceptionCheckBeforeItCallsAnything) {
  FakeJni f;
  f.table().ExceptionCheck = nullptr;
  const Env e(f.env());
  EXPECT_EQ(e.get_string_utf_chars(f.string("abc")).error().text, "JNIEnv function ExceptionCheck is null");
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(f.live_chars, 0);
}

// A checked step calls its entry first and ExceptionCheck after; the fake FindClass raises, so the
// result is an Exception error.
TEST(Env, CheckedStepFailsOnPendingException) {
  FakeJni f;
  f.find_class_throws = true;
  const Env e(f.env());
  const auto r = e.find_class("java/lang/String");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, JniError::Kind::Exception);
  EXPECT_EQ(r.error().text, "Java exception was thrown");
  EXPECT_EQ(f.calls, (std::vector<std::string>{"FindClass", "ExceptionCheck"}));
}

// non_null turns a null result into an error that names the step.
TEST(Env, NullResultsBecomeNamedErrors) {
  FakeJni f;
  f.find_class_returns_null = true;
  f.new_object_array_returns_null = true;
  f.new_string_returns_null = true;
  const Env e(f.env());
  EXPECT_EQ(non_null(e.find_class("java/lang/String"), "FindClass").error().text,
            "Null pointer in FindClass result");
  EXPECT_EQ(non_null(e.new_object_array(1, nullptr, nullptr), "NewObjectArray").error().text,
            "Null pointer in NewObjectArray result");
  EXPECT_EQ(non_null(e.new_string_utf("x"), "NewStringUTF").error().text, "Null pointer in NewStringUTF result");
  // An earlier error is kept, a non-null value passes.
  EXPECT_EQ(non_null(Env(nullptr).find_class("x"), "FindClass").error().kind, JniError::Kind::NullEnv);
  f.find_class_returns_null = false;
  EXPECT_TRUE(non_null(e.find_class("java/lang/String"), "FindClass"));
}

// Values make the round trip through the fake; after throw_new an exception is pending, so the
// next checked step fails with kind Exception.
TEST(Env, StepsPassValuesThrough) {
  FakeJni f;
  const Env e(f.env());
  const auto cls = e.find_class("java/lang/String");
  ASSERT_TRUE(cls);
  const auto arr = e.new_object_array(2, cls.value(), nullptr);
  ASSERT_TRUE(arr);
  jstring s = f.string("x");
  ASSERT_TRUE(e.set_object_array_element(arr.value(), 1, s));
  EXPECT_EQ(e.get_array_length(arr.value()).value(), 2);
  EXPECT_EQ(e.get_object_array_element(arr.value(), 1).value(), s);
  // Element 0 was never set and holds the initial value, null.
  EXPECT_EQ(e.get_object_array_element(arr.value(), 0).value(), nullptr);
  EXPECT_TRUE(e.is_assignable_from(e.get_object_class(s).value(), cls.value()).value());
  EXPECT_FALSE(e.is_assignable_from(e.get_object_class(f.object()).value(), cls.value()).value());
  EXPECT_FALSE(e.exception_check().value());
  // ThrowNew succeeds in the fake with 0, and only from then on is an exception pending.
  EXPECT_EQ(e.throw_new(cls.value(), "boom").value(), 0);
  EXPECT_TRUE(e.exception_check().value());
  const auto failed = e.set_object_array_element(arr.value(), 0, s);
  EXPECT_EQ(failed.error().kind, JniError::Kind::Exception);
}

}  // namespace
}  // namespace vesk::jni
