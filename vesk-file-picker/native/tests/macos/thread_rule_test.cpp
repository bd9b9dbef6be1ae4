// The thread rule of the macOS facility: on the main thread the panel runs
// in place; elsewhere it is handed to the main queue with dispatch_sync_f
// while the application runs its event loop, and fails without a panel when
// it does not. Failures inside the handed-over work reach the calling thread.
// (Also run under ThreadSanitizer.)
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "fake_jni_env.hpp"
#include "macos_fixture.hpp"

namespace vesk::picker::testing {
namespace {

using namespace std::chrono_literals;
using vesk::jni::testing::FakeJni;

const std::string kPanicPrefix = "java/lang/RuntimeException: Native panic: ";

bool sent(const std::string& message) {
  for (const std::string& m : standin::messages()) {
    if (m == message) return true;
  }
  return false;
}

class ThreadRuleTest : public StandinTest {
 protected:
  // showDirectoryDialog on a thread of its own, as a Java thread calls it.
  // Returns the Java string's bytes, or nullopt for null; `thrown` gets what
  // the call threw.
  std::future<std::optional<std::string>> show_directory_elsewhere(jlong handle) {
    return std::async(std::launch::async, [this, handle]() -> std::optional<std::string> {
      jstring path =
          Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showDirectoryDialog(jni.env(), nullptr, handle);
      if (path == nullptr) return std::nullopt;
      return jni.string_bytes(path);
    });
  }

  jlong directory_handle(std::int64_t parent) {
    return Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_createSaveDialog(
        jni.env(), nullptr, jni.string("T"), nullptr, nullptr, nullptr, parent);
  }

  void TearDown() override {
    for (jlong h : handles) Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_destroyDialog(jni.env(), nullptr, h);
    StandinTest::TearDown();
  }

  jlong keep(jlong handle) {
    handles.push_back(handle);
    return handle;
  }

  FakeJni jni;
  std::vector<jlong> handles;
};

TEST_F(ThreadRuleTest, OnTheMainThreadThePanelRunsInPlace) {
  standin::set_panel_answer(1, {"/chosen"});
  EXPECT_EQ(run_folder_dialog(DialogRequest{}), NativePath("/chosen"));
  EXPECT_EQ(standin::submitted_main_work(), 0u);
  EXPECT_FALSE(sent("NSApplication -isRunning"));
  EXPECT_EQ(standin::panels().size(), 1u);
}

TEST_F(ThreadRuleTest, ElsewhereWithoutARunningApplicationNothingIsShownAndTheCallFails) {
  const jlong handle = keep(directory_handle(0));
  auto result = show_directory_elsewhere(handle);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::nullopt);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{kPanicPrefix + macos::kOffMainThreadWithoutEventLoop});
  EXPECT_TRUE(sent("NSApplication -isRunning"));
  EXPECT_TRUE(standin::panels().empty());
  EXPECT_EQ(standin::submitted_main_work(), 0u);
  EXPECT_EQ(standin::unpooled_autoreleased(), 0u);
}

TEST_F(ThreadRuleTest, ElsewhereWithARunningApplicationThePanelRunsOnTheMainQueue) {
  standin::set_application_running(true);
  standin::set_panel_answer(1, {"/chosen/dir"});
  const jlong handle = keep(directory_handle(0));
  auto result = show_directory_elsewhere(handle);
  ASSERT_TRUE(standin::wait_for_main_work(1, 10s)) << "nothing reached the main queue";
  EXPECT_TRUE(standin::panels().empty());  // not before the main thread runs it
  EXPECT_EQ(standin::run_main_queue(), 1u);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "/chosen/dir");
  EXPECT_TRUE(jni.thrown.empty());
  ASSERT_EQ(standin::panels().size(), 1u);
  EXPECT_EQ(standin::panels()[0].settings.back(), "setCanChooseFiles: NO");
  // The main queue's work had a pool of its own; so had the calling thread.
  EXPECT_EQ(standin::unpooled_autoreleased(), 0u);
  EXPECT_EQ(standin::live_objects("NSOpenPanel"), 0u);
  EXPECT_EQ(standin::live_objects("NSAutoreleasePool"), 0u);
}

// The content view left its window between create and show: on both paths
// the call ends with the failure and the process lives on, with the panel
// released and the activation policy set back.
TEST_F(ThreadRuleTest, AParentViewOutsideItsWindowFailsOnBothPaths) {
  TestWindow window;
  const jlong handle = keep(directory_handle(window.handle()));
  standin::detach_content_view(window.window);
  standin::set_application_running(true);
  standin::set_activation_policy(2);
  const std::string expected = kPanicPrefix + macos::kViewOutsideWindow;

  // On the main thread.
  EXPECT_EQ(Java_com_tarnovel_vesk_picker_platform_NativeFilePickerBridge_showDirectoryDialog(jni.env(), nullptr,
                                                                                             handle),
            nullptr);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{expected});

  // Handed to the main queue from another thread (the Java caller has taken
  // the first exception).
  jni.thrown.clear();
  jni.exception_pending = false;
  auto result = show_directory_elsewhere(handle);
  ASSERT_TRUE(standin::wait_for_main_work(1, 10s));
  EXPECT_EQ(standin::run_main_queue(), 1u);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), std::nullopt);
  EXPECT_EQ(jni.thrown, std::vector<std::string>{expected});

  const auto panels = standin::panels();
  ASSERT_EQ(panels.size(), 2u);
  for (const auto& panel : panels) EXPECT_FALSE(panel.ran_modal);
  EXPECT_EQ(standin::live_objects("NSOpenPanel"), 0u);
  EXPECT_EQ(standin::activation_policy_changes(), (std::vector<long>{1, 2, 1, 2}));
  EXPECT_EQ(standin::retain_count(window.window), 1);
  EXPECT_EQ(standin::unpooled_autoreleased(), 0u);
}

}  // namespace
}  // namespace vesk::picker::testing
