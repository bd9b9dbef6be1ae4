// Running the macOS file-dialog facility against the AppKit stand-in. The
// test thread is the process's main thread, and pumps the main queue for
// calls made on threads of their own (as Java threads would make them).
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <vesk/objc/objc.hpp>
#include <vesk/standin/appkit.hpp>

#include "dialog_request.hpp"
#include "facility.hpp"
#include "panel.hpp"
#include "../bridge_exports.hpp"

namespace vesk::picker::testing {

class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::install(); }
  void TearDown() override {
    standin::run_main_queue();
    standin::drain_autoreleased();
    standin::reset();
  }
};

// A window with a content view, owned by the test.
struct TestWindow {
  TestWindow() : window(standin::make_window({0, 0}, {0, 0}, {{0, 0}, {400, 300}})) {}
  ~TestWindow() { standin::release_window(window); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  id view() const { return standin::content_view(window); }
  std::int64_t handle() const { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(window)); }
  ParentWindow parent() const { return ParentWindow{AppKitDisplay{}, AppKitWindow{static_cast<void*>(view())}}; }

  id window;
};

// A directory that exists for the length of a test.
struct TempDirectory {
  TempDirectory() {
    path = std::filesystem::temp_directory_path() /
           ("vesk-panel-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(path);
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace vesk::picker::testing
