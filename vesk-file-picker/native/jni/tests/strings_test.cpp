// Reading Java strings and arrays, making path strings and reporting failures,
// against a fake JNIEnv for the failures a real virtual machine cannot produce.
#include <gtest/gtest.h>

#include <new>

#include "fake_jni_env.hpp"
#include "vesk/jni/panic.hpp"
#include "vesk/jni/strings.hpp"

namespace vesk::jni {
namespace {

using namespace std::string_literals;
using testing::FakeJni;
using Calls = std::vector<std::string>;

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// --- read_optional_jstring -----------------------------------------------------

TEST(ReadOptionalJstring, ReadsAndReleasesOnce) {
  FakeJni f;
  EXPECT_EQ(read_optional_jstring(f.env(), f.string("a\xC0\x80" "b")), "a\0b"s);
  EXPECT_EQ(read_optional_jstring(f.env(), f.string("")), "");
  EXPECT_EQ(f.count("GetStringUTFChars"), 2);
  EXPECT_EQ(f.count("ReleaseStringUTFChars"), 2);
  EXPECT_EQ(f.live_chars, 0);
}

TEST(ReadOptionalJstring, NullIsAbsentWithoutAnyCall) {
  FakeJni f;
  EXPECT_EQ(read_optional_jstring(f.env(), nullptr), std::nullopt);
  EXPECT_TRUE(f.calls.empty());
}

TEST(ReadOptionalJstring, PendingExceptionIsLeftAlone) {
  FakeJni f;
  f.exception_pending = true;
  EXPECT_EQ(read_optional_jstring(f.env(), f.string("x")), std::nullopt);
  EXPECT_EQ(f.calls, Calls{"ExceptionCheck"});
  EXPECT_TRUE(f.exception_pending);
}

TEST(ReadOptionalJstring, FailedStepsGiveAbsent) {
  struct Case {
    const char* name;
    void (*arrange)(FakeJni&);
    bool exception_after;
  };
  const Case cases[] = {
      {"FindClass raises", [](FakeJni& f) { f.find_class_throws = true; }, true},
      {"FindClass null", [](FakeJni& f) { f.find_class_returns_null = true; }, false},
      {"GetStringUTFChars raises", [](FakeJni& f) { f.get_chars_throws = true; }, true},
      {"GetStringUTFChars null", [](FakeJni& f) { f.get_chars_returns_null = true; }, false},
      {"null environment table", [](FakeJni& f) { f.env()->functions = nullptr; }, false},
      {"null IsAssignableFrom", [](FakeJni& f) { f.table().IsAssignableFrom = nullptr; }, false},
      {"null GetStringUTFChars", [](FakeJni& f) { f.table().GetStringUTFChars = nullptr; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJni f;
    jstring s = f.string("abc");
    c.arrange(f);
    EXPECT_EQ(read_optional_jstring(f.env(), s), std::nullopt);
    EXPECT_EQ(f.exception_pending, c.exception_after);
    EXPECT_EQ(f.count("ReleaseStringUTFChars"), 0);
    EXPECT_EQ(f.live_chars, 0);
  }
  FakeJni f;
  EXPECT_EQ(read_optional_jstring(nullptr, f.string("abc")), std::nullopt);
}

TEST(ReadOptionalJstring, NonStringIsAbsentWithoutReadingChars) {
  FakeJni f;
  EXPECT_EQ(read_optional_jstring(f.env(), f.object("java/lang/Integer")), std::nullopt);
  EXPECT_EQ(f.count("GetStringUTFChars"), 0);
  EXPECT_FALSE(f.exception_pending);
}

// --- read_string_array -------------------------------------------------------------

TEST(ReadStringArray, SkipsAbsentElementsAndDeletesEveryElement) {
  FakeJni f;
  jstring png = f.string("png"), empty = f.string(""), jpg = f.string("jpg");
  jobject other = f.object();
  const auto list = read_string_array(f.env(), f.array({png, nullptr, empty, other, jpg}));
  EXPECT_EQ(list, (std::vector<std::string>{"png", "", "jpg"}));
  std::vector<jobject> deleted_elements;
  for (jobject o : f.deleted)
    if (!f.is_class(o)) deleted_elements.push_back(o);
  EXPECT_EQ(deleted_elements, (std::vector<jobject>{png, nullptr, empty, other, jpg}));
  EXPECT_EQ(f.live_chars, 0);
  EXPECT_EQ(f.live_class_refs(), 0);  // no local reference piles up per element
}

TEST(ReadStringArray, NullAndEmptyArraysGiveEmptyList) {
  FakeJni f;
  EXPECT_TRUE(read_string_array(f.env(), nullptr).empty());
  EXPECT_TRUE(f.calls.empty());
  EXPECT_TRUE(read_string_array(f.env(), f.array({})).empty());
  EXPECT_EQ(f.calls, Calls{"GetArrayLength"});
}

TEST(ReadStringArray, FailedLengthGivesEmptyList) {
  FakeJni f;
  f.table().GetArrayLength = nullptr;
  EXPECT_TRUE(read_string_array(f.env(), f.array({f.string("a")})).empty());
  EXPECT_TRUE(f.calls.empty());
}

TEST(ReadStringArray, FetchRaisingAtIndexTwoEndsTheReading) {
  FakeJni f;
  f.element_throws_at = 2;
  const auto list = read_string_array(f.env(), f.array({f.string("a"), f.string("b"), f.string("c"), f.string("d")}));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(f.exception_pending);
  EXPECT_EQ(f.count("GetObjectArrayElement"), 3);
  EXPECT_EQ(f.count("GetStringUTFChars"), 2);
}

TEST(ReadStringArray, ReadLeavingExceptionEndsTheReading) {
  FakeJni f;
  jobjectArray a = f.array({f.string("a"), f.string("b")});
  f.get_chars_throws = true;
  EXPECT_TRUE(read_string_array(f.env(), a).empty());
  EXPECT_EQ(f.count("GetObjectArrayElement"), 1);
  ASSERT_FALSE(f.deleted.empty());
  EXPECT_EQ(f.deleted.back(), f.elements(a)[0]);  // the fetched element is still deleted
  EXPECT_TRUE(f.exception_pending);
}

TEST(ReadStringArray, NegativeLengthPanicsThroughTheGuard) {
  FakeJni f;
  f.array_length = -1;
  jobjectArray a = f.array({f.string("a")});
  EXPECT_THROW(read_string_array(f.env(), a), NativePanic);
  const jlong handle = native_panic_guard(f.env(), jlong{0}, [&] {
    const auto list = read_string_array(f.env(), a);
    return static_cast<jlong>(list.size() + 1);
  });
  EXPECT_EQ(handle, 0);
  ASSERT_EQ(f.thrown.size(), 1u);
  EXPECT_EQ(f.thrown[0], "java/lang/RuntimeException: Native panic: capacity overflow");
}

// --- path_to_jstring -----------------------------------------------------------------

TEST(PathToJstring, InvalidBytesBecomeReplacementCharacters) {
  FakeJni f;
  const jstring s = path_to_jstring(f.env(), std::string_view("/tmp/a\xFF.txt"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(f.string_bytes(s), "/tmp/a" + R + ".txt");
  const jstring emoji = path_to_jstring(f.env(), std::string_view("/\xF0\x9F\x98\x80"));
  EXPECT_EQ(f.string_bytes(emoji), "/\xED\xA0\xBD\xED\xB8\x80");
  const char16_t wide[] = {u'C', u':', u'\\', 0xDC00, u'x'};
  const jstring w = path_to_jstring(f.env(), std::u16string_view(wide, 5));
  EXPECT_EQ(f.string_bytes(w), "C:\\" + R + "x");
}

TEST(PathToJstring, FailuresGiveNull) {
  {
    FakeJni f;
    f.new_string_returns_null = true;
    EXPECT_EQ(path_to_jstring(f.env(), std::string_view("/a")), nullptr);
    EXPECT_FALSE(f.exception_pending);
  }
  {
    FakeJni f;
    f.new_string_throws = true;
    EXPECT_EQ(path_to_jstring(f.env(), std::u16string_view(u"/a")), nullptr);
    EXPECT_EQ(f.thrown, Calls{"java/lang/OutOfMemoryError"});
  }
  {
    FakeJni f;
    f.table().NewStringUTF = nullptr;
    EXPECT_EQ(path_to_jstring(f.env(), std::string_view("/a")), nullptr);
  }
  EXPECT_EQ(path_to_jstring(nullptr, std::string_view("/a")), nullptr);
}

// --- throw_runtime_exception ------------------------------------------------------------

TEST(ThrowRuntimeException, ThrowsAndDeletesTheClass) {
  FakeJni f;
  throw_runtime_exception(f.env(), "x\0\xF0\x9F\x98\x80"s);
  EXPECT_EQ(f.thrown, Calls{"java/lang/RuntimeException: x\xC0\x80\xED\xA0\xBD\xED\xB8\x80"});
  EXPECT_EQ(f.calls, (Calls{"ExceptionCheck", "FindClass", "ExceptionCheck", "ThrowNew", "DeleteLocalRef"}));
}

TEST(ThrowRuntimeException, PendingExceptionStays) {
  FakeJni f;
  f.exception_pending = true;
  throw_runtime_exception(f.env(), "x");
  EXPECT_TRUE(f.thrown.empty());
  EXPECT_EQ(f.calls, Calls{"ExceptionCheck"});
}

TEST(ThrowRuntimeException, FailuresThrowNothingElse) {
  {
    FakeJni f;
    f.find_class_throws = true;
    throw_runtime_exception(f.env(), "x");
    EXPECT_EQ(f.thrown, Calls{"java/lang/NoClassDefFoundError"});
  }
  {
    FakeJni f;
    f.find_class_returns_null = true;
    throw_runtime_exception(f.env(), "x");
    EXPECT_EQ(f.count("ThrowNew"), 0);
  }
  {
    FakeJni f;
    f.throw_new_result = -1;
    throw_runtime_exception(f.env(), "x");
    EXPECT_FALSE(f.exception_pending);
    EXPECT_EQ(f.count("DeleteLocalRef"), 1);  // the class is deleted whatever ThrowNew answered
  }
  {
    FakeJni f;
    f.table().ThrowNew = nullptr;
    throw_runtime_exception(f.env(), "x");
    EXPECT_FALSE(f.exception_pending);
  }
  throw_runtime_exception(nullptr, "x");
}

// --- native_panic_guard ------------------------------------------------------------------

TEST(NativePanicGuard, PassesTheBodysResult) {
  FakeJni f;
  EXPECT_EQ(native_panic_guard(f.env(), jlong{0}, [] { return jlong{42}; }), 42);
  EXPECT_TRUE(f.calls.empty());
}

TEST(NativePanicGuard, ReportsPanicsAndReleasesWhatTheBodyMade) {
  struct Case {
    NativePanic panic;
    std::string message;
  };
  const Case cases[] = {
      {NativePanic("x"), "java/lang/RuntimeException: Native panic: x"},
      {NativePanic(""), "java/lang/RuntimeException: Native panic: "},
      {NativePanic(), "java/lang/RuntimeException: Native panic: unknown error"},
  };
  for (const Case& c : cases) {
    FakeJni f;
    int released = 0;
    struct Held {
      int* released;
      ~Held() { ++*released; }
    };
    const jobject result = native_panic_guard(f.env(), jobject{nullptr}, [&]() -> jobject {
      Held held{&released};
      throw c.panic;
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(f.thrown, Calls{c.message});
  }
}

TEST(NativePanicGuard, PendingExceptionWins) {
  FakeJni f;
  f.exception_pending = true;
  EXPECT_EQ(native_panic_guard(f.env(), jlong{0}, []() -> jlong { throw NativePanic("x"); }), 0);
  EXPECT_TRUE(f.thrown.empty());
}

TEST(NativePanicGuardDeathTest, ExhaustedMemoryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeJni f;
  EXPECT_DEATH(native_panic_guard(f.env(), jlong{0}, []() -> jlong { throw std::bad_alloc(); }), "");
  EXPECT_TRUE(f.calls.empty());
}

}  // namespace
}  // namespace vesk::jni
