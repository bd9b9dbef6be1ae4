// The zenity fallback: its arguments, its answer, and runs of a fake zenity
// through the facility while no session bus can be reached.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "facility.hpp"
#include "vesk/jni/panic.hpp"
#include "zenity.hpp"

namespace vesk::picker {
namespace {

namespace fs = std::filesystem;

DialogRequest request_with(std::vector<std::string> extensions, std::optional<std::string> file_name) {
  DialogRequest request;
  if (!extensions.empty()) request.filters.push_back(DialogFilter{"Selected types", std::move(extensions)});
  request.file_name = std::move(file_name);
  request.title = "Not passed";
  request.starting_directory = "/not/passed";
  request.parent = parent_window_from_java(42);
  return request;
}

using Args = std::vector<std::string>;

TEST(ZenityArguments, PerOperation) {
  DialogRequest request = request_with({"png", "jpg"}, "notes.txt");
  const Args filter{"--file-filter", "Selected types | *.png *.jpg"};
  const Args name{"--filename", "notes.txt"};
  auto join = [](std::initializer_list<Args> parts) {
    Args all;
    for (const Args& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  EXPECT_EQ(zenity_arguments(DialogOperation::Open, request),
            join({{"--no-markup", "--file-selection"}, filter, name}));
  EXPECT_EQ(zenity_arguments(DialogOperation::OpenMultiple, request),
            join({{"--no-markup", "--file-selection", "--multiple"}, filter, name}));
  EXPECT_EQ(zenity_arguments(DialogOperation::Folder, request),
            join({{"--no-markup", "--file-selection", "--directory"}, filter, name}));
  EXPECT_EQ(zenity_arguments(DialogOperation::Save, request),
            join({{"--no-markup", "--file-selection", "--save", "--confirm-overwrite"}, filter, name}));
}

TEST(ZenityArguments, StarAndEmptyExtensionsAndNoFilter) {
  EXPECT_EQ(zenity_arguments(DialogOperation::Open, request_with({"*", ""}, std::nullopt)),
            (Args{"--no-markup", "--file-selection", "--file-filter", "Selected types | *.* *."}));
  EXPECT_EQ(zenity_arguments(DialogOperation::Open, request_with({}, std::nullopt)),
            (Args{"--no-markup", "--file-selection"}));
}

TEST(ZenityAnswer, Table) {
  struct Case {
    const char* name;
    std::string output;
    bool succeeded;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"path and newline", "/a/b.txt\n", true, "/a/b.txt"},
      {"surrounding white space, Unicode too", " \t\xC2\xA0/a b\xE3\x80\x80\r\n", true, "/a b"},
      {"cancel: failure without output", "", false, std::nullopt},
      {"failure with output still answers", "/a\n", false, "/a"},
      {"not UTF-8", "/a/\xFF\n", true, std::nullopt},
      {"success without output", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zenity_answer(c.output, c.succeeded), c.want);
  }
}

TEST(ZenitySplit, AtEveryBarWithoutSecondTrim) {
  EXPECT_EQ(split_zenity_paths("/a/b.txt|/c/d.txt"), (std::vector<NativePath>{"/a/b.txt", "/c/d.txt"}));
  EXPECT_EQ(split_zenity_paths("/a | /b||"), (std::vector<NativePath>{"/a ", " /b", "", ""}));
  EXPECT_EQ(split_zenity_paths("/only"), (std::vector<NativePath>{"/only"}));
}

// Runs the facility with no reachable session bus, so that every operation
// falls back to the fake zenity of tests/fakes/bin.
class ZenityFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vesk-zenity-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "empty");
    setenv("VESK_FAKE_ZENITY_DIR", dir_.c_str(), 1);
    setenv("PATH", VESK_FAKES_DIR "/bin", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void answer(const std::string& output, int status) {
    std::ofstream(dir_ / "output", std::ios::binary) << output;
    std::ofstream(dir_ / "status") << status << "\n";
  }
  std::string calls() {
    std::ifstream in(dir_ / "calls", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(ZenityFallback, OpenSeveralSplitsAtBars) {
  answer("/a/b.txt|/c/d.txt\n", 0);
  auto paths = run_open_multiple_dialog(request_with({"png"}, std::nullopt));
  EXPECT_EQ(paths, (std::vector<NativePath>{"/a/b.txt", "/c/d.txt"}));
  EXPECT_EQ(calls(), "--no-markup\t--file-selection\t--multiple\t--file-filter\tSelected types | *.png\t\n");
}

TEST_F(ZenityFallback, SingleOperationsTakeTheTrimmedOutputWhole) {
  answer("  /a/b|c.txt \n", 0);
  EXPECT_EQ(run_open_dialog(request_with({}, std::nullopt)), "/a/b|c.txt");
  EXPECT_EQ(run_folder_dialog(request_with({}, std::nullopt)), "/a/b|c.txt");
  EXPECT_EQ(run_save_dialog(request_with({"txt"}, "n.txt")), "/a/b|c.txt");
  EXPECT_EQ(calls(),
            "--no-markup\t--file-selection\t\n"
            "--no-markup\t--file-selection\t--directory\t\n"
            "--no-markup\t--file-selection\t--save\t--confirm-overwrite\t--file-filter\tSelected types | *.txt\t"
            "--filename\tn.txt\t\n");
}

TEST_F(ZenityFallback, CancelAndNonUtf8GiveNothing) {
  answer("", 1);
  EXPECT_EQ(run_open_dialog(request_with({}, std::nullopt)), std::nullopt);
  EXPECT_EQ(run_open_multiple_dialog(request_with({}, std::nullopt)), std::nullopt);
  answer("/tmp/\xFF.txt\n", 0);
  EXPECT_EQ(run_save_dialog(request_with({}, std::nullopt)), std::nullopt);
}

TEST_F(ZenityFallback, MissingZenityGivesNothing) {
  setenv("PATH", (dir_ / "empty").c_str(), 1);
  EXPECT_EQ(run_open_dialog(request_with({}, std::nullopt)), std::nullopt);
  EXPECT_EQ(run_open_multiple_dialog(request_with({}, std::nullopt)), std::nullopt);
  EXPECT_EQ(calls(), "");
}

// A starting directory that cannot be sent is an internal failure also when
// no bus can be reached; zenity is not started for it.
TEST_F(ZenityFallback, ZeroByteInStartingDirectoryPanicsWithoutBus) {
  answer("/from/zenity\n", 0);
  DialogRequest request = request_with({}, std::nullopt);
  request.starting_directory = std::string("/tmp\0dir", 8);
  try {
    run_folder_dialog(std::move(request));
    FAIL() << "no panic";
  } catch (const vesk::jni::NativePanic& panic) {
    ASSERT_TRUE(panic.text());
    EXPECT_EQ(panic.text()->rfind("File path should not be nul-terminated: ", 0), 0u) << *panic.text();
  }
  EXPECT_EQ(calls(), "");
}

void custom_sigpipe_handler(int) {}

// GLib ignores SIGPIPE process-wide when its socket type is first set up; the
// host's handler must survive that. (Run first in its process, as ctest does.)
TEST_F(ZenityFallback, SigpipeHandlerIsKept) {
  struct sigaction mine {};
  mine.sa_handler = custom_sigpipe_handler;
  sigemptyset(&mine.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGPIPE, &mine, &before), 0);
  answer("", 1);
  EXPECT_EQ(run_open_dialog(request_with({}, std::nullopt)), std::nullopt);
  struct sigaction after {};
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, custom_sigpipe_handler);
  sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace vesk::picker
