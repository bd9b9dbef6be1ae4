// The Linux facility against the fake portal on a private session bus.
// Run through tests/fakes/with-fake-portal.sh, which starts the bus, the fake
// portal and puts the fake zenity first on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "facility.hpp"
#include "vesk/jni/panic.hpp"

namespace vesk::picker {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One OpenFile or SaveFile call as the fake portal saw it.
struct PortalCall {
  std::string method, parent, title, options, token, caller;
};

class Portal : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* portal = std::getenv("VESK_FAKE_PORTAL_DIR");
    const char* zenity = std::getenv("VESK_FAKE_ZENITY_DIR");
    ASSERT_TRUE(portal && zenity) << "run through tests/fakes/with-fake-portal.sh";
    portal_ = portal;
    zenity_ = zenity;
    fs::remove(portal_ / "answer.json");
    fs::remove(portal_ / "calls.log");
    for (const char* name : {"calls", "output", "status"}) fs::remove(zenity_ / name);
  }

  void answer(const std::string& json) { std::ofstream(portal_ / "answer.json") << json; }
  void zenity_answers(const std::string& output, int status) {
    std::ofstream(zenity_ / "output", std::ios::binary) << output;
    std::ofstream(zenity_ / "status") << status << "\n";
  }
  std::vector<std::string> portal_lines() { return split(read_file(portal_ / "calls.log"), '\n'); }
  std::string zenity_calls() { return read_file(zenity_ / "calls"); }

  // The file-chooser calls, checking the version read before each.
  std::vector<PortalCall> chooser_calls() {
    std::vector<PortalCall> calls;
    std::vector<std::string> lines = portal_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto f = split(lines[i], '\t');
      if (f[0] == "Get") continue;
      EXPECT_GE(i, 1u);
      if (i >= 1) {
        EXPECT_EQ(lines[i - 1], "Get\torg.freedesktop.portal.FileChooser\tversion");
      }
      EXPECT_EQ(f.size(), 6u) << lines[i];
      f.resize(6);
      calls.push_back(PortalCall{f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return calls;
  }

  fs::path portal_, zenity_;
};

DialogRequest full_request() {
  DialogRequest request;
  request.filters.push_back(DialogFilter{"Selected types", {"png", "jpg", "*", ""}});
  request.starting_directory = "/home/u/Pictures";
  request.file_name = "notes.txt";
  request.title = "Pick one";
  request.parent = parent_window_from_java(42);
  return request;
}

TEST_F(Portal, ArgumentsPerOperation) {
  answer(R"({"response": 1})");
  EXPECT_EQ(run_open_dialog(full_request()), std::nullopt);
  EXPECT_EQ(run_open_multiple_dialog(full_request()), std::nullopt);
  EXPECT_EQ(run_folder_dialog(full_request()), std::nullopt);
  EXPECT_EQ(run_save_dialog(full_request()), std::nullopt);
  EXPECT_EQ(run_open_dialog(DialogRequest{}), std::nullopt);

  const std::string filters =
      "filters:a(sa(us))=[('Selected types', [(0, '*.png'), (0, '*.jpg'), (0, '*'), (0, '*')])]";
  const std::string folder = "current_folder:ay=b'/home/u/Pictures\\x00'";
  const std::string token = "handle_token:s=<token>";
  std::vector<PortalCall> calls = chooser_calls();
  ASSERT_EQ(calls.size(), 5u);
  const std::vector<std::vector<std::string>> want = {
      {"OpenFile", "'x11:0x2a'", "'Pick one'", "{" + folder + ", " + filters + ", " + token + ", multiple:b=False}"},
      {"OpenFile", "'x11:0x2a'", "'Pick one'", "{" + folder + ", " + filters + ", " + token + ", multiple:b=True}"},
      {"OpenFile", "'x11:0x2a'", "'Pick one'",
       "{" + folder + ", directory:b=True, " + filters + ", " + token + ", multiple:b=False}"},
      {"SaveFile", "'x11:0x2a'", "'Pick one'",
       "{" + folder + ", current_name:s='notes.txt', " + filters + ", " + token + "}"},
      {"OpenFile", "''", "''", "{filters:a(sa(us))=[], " + token + ", multiple:b=False}"},
  };
  const std::regex token_form("[a-z]{5}_[A-Za-z0-9]{10}");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].method, want[i][0]);
    EXPECT_EQ(calls[i].parent, want[i][1]);
    EXPECT_EQ(calls[i].title, want[i][2]);
    EXPECT_EQ(calls[i].options, want[i][3]);
    EXPECT_TRUE(std::regex_match(calls[i].token, token_form)) << calls[i].token;
    if (i > 0) {
      EXPECT_NE(calls[i].token, calls[i - 1].token);
    }
  }
  EXPECT_EQ(zenity_calls(), "");
}

TEST_F(Portal, VersionReadFailureStillSendsTheRequest) {
  answer(R"({"version_error": true, "response": 0, "uris": ["file:///tmp/v.txt"]})");
  EXPECT_EQ(run_open_dialog(DialogRequest{}), "/tmp/v.txt");
  EXPECT_EQ(chooser_calls().size(), 1u);
}

TEST_F(Portal, SuccessWithSeveralUris) {
  answer(R"({"response": 0, "uris": ["file:///tmp/a%20b.txt", "https://example.com/x.txt",
            "file:///tmp/caf%C3%A9.txt", "file://elsewhere/tmp/y", "file:///tmp/raw%FF"]})");
  EXPECT_EQ(run_open_multiple_dialog(DialogRequest{}),
            (std::vector<NativePath>{"/tmp/a b.txt", "/tmp/caf\xC3\xA9.txt", "/tmp/raw\xFF"}));
  EXPECT_EQ(run_open_dialog(DialogRequest{}), "/tmp/a b.txt");
  EXPECT_EQ(run_folder_dialog(DialogRequest{}), "/tmp/a b.txt");
  EXPECT_EQ(run_save_dialog(DialogRequest{}), "/tmp/a b.txt");

  answer(R"({"response": 0, "uris": ["https://example.com/x.txt", "file:///tmp/second"]})");
  EXPECT_EQ(run_open_dialog(DialogRequest{}), std::nullopt);
  EXPECT_EQ(run_open_multiple_dialog(DialogRequest{}), std::vector<NativePath>{"/tmp/second"});

  answer(R"({"response": 0, "uris": []})");
  EXPECT_EQ(run_save_dialog(DialogRequest{}), std::nullopt);
  EXPECT_EQ(run_open_multiple_dialog(DialogRequest{}), std::vector<NativePath>{});
  answer(R"({"response": 0})");
  EXPECT_EQ(run_open_dialog(DialogRequest{}), std::nullopt);
  EXPECT_EQ(zenity_calls(), "");
}

TEST_F(Portal, CancelAndOtherEndGiveNothingWithoutZenity) {
  zenity_answers("/from/zenity\n", 0);
  for (int code : {1, 2}) {
    SCOPED_TRACE(code);
    answer(R"({"response": )" + std::to_string(code) + R"(, "uris": ["file:///tmp/x"]})");
    EXPECT_EQ(run_open_dialog(DialogRequest{}), std::nullopt);
    EXPECT_EQ(run_open_multiple_dialog(DialogRequest{}), std::nullopt);
    EXPECT_EQ(run_save_dialog(DialogRequest{}), std::nullopt);
  }
  EXPECT_EQ(zenity_calls(), "");
}

TEST_F(Portal, ErrorReplyFallsBackToZenity) {
  answer(R"({"error": "org.freedesktop.DBus.Error.AccessDenied"})");
  zenity_answers("/a/b.txt|/c/d.txt\n", 0);
  EXPECT_EQ(run_open_multiple_dialog(full_request()), (std::vector<NativePath>{"/a/b.txt", "/c/d.txt"}));
  EXPECT_EQ(zenity_calls(),
            "--no-markup\t--file-selection\t--multiple\t--file-filter\tSelected types | *.png *.jpg *.* *.\t"
            "--filename\tnotes.txt\t\n");
  EXPECT_EQ(chooser_calls().size(), 1u);
}

TEST_F(Portal, ResponseFromAnotherConnectionIsIgnored) {
  answer(R"({"spoof": true, "response": 0, "uris": ["file:///tmp/genuine"]})");
  EXPECT_EQ(run_open_dialog(DialogRequest{}), "/tmp/genuine");
}

TEST_F(Portal, AnswerBeforeTheReplyIsNotMissed) {
  answer(R"({"early": true, "response": 0, "uris": ["file:///tmp/early"]})");
  EXPECT_EQ(run_save_dialog(DialogRequest{}), "/tmp/early");
}

TEST_F(Portal, ReturnedHandleIsFollowed) {
  answer(R"({"other_handle": true, "delay_ms": 50, "response": 0, "uris": ["file:///tmp/followed"]})");
  EXPECT_EQ(run_folder_dialog(DialogRequest{}), "/tmp/followed");
}

TEST_F(Portal, PortalLeavingWithoutAnswerFallsBackToZenity) {
  answer(R"({"vanish": true})");
  zenity_answers("/from/zenity\n", 0);
  EXPECT_EQ(run_open_dialog(DialogRequest{}), "/from/zenity");
  EXPECT_EQ(zenity_calls(), "--no-markup\t--file-selection\t\n");
  // The fake's successor serves the next request.
  answer(R"({"response": 0, "uris": ["file:///tmp/after"]})");
  EXPECT_EQ(run_open_dialog(DialogRequest{}), "/tmp/after");
}

TEST_F(Portal, ZeroByteInStartingDirectoryPanicsBeforeAnyDialog) {
  answer(R"({"response": 0, "uris": ["file:///tmp/x"]})");
  DialogRequest request;
  request.starting_directory = std::string("/tmp\0dir", 8);
  try {
    run_folder_dialog(request);
    FAIL() << "no panic";
  } catch (const vesk::jni::NativePanic& panic) {
    ASSERT_TRUE(panic.text());
    EXPECT_EQ(panic.text()->rfind("File path should not be nul-terminated: ", 0), 0u) << *panic.text();
  }
  EXPECT_TRUE(chooser_calls().empty());
  EXPECT_EQ(zenity_calls(), "");
}

TEST_F(Portal, SeveralThreadsAtOnce) {
  answer(R"({"delay_ms": 300, "response": 0, "uris": ["file:///tmp/{title}"]})");
  constexpr int kThreads = 4;
  std::vector<std::optional<NativePath>> results(kThreads);
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &results] {
      DialogRequest request;
      request.title = "t" + std::to_string(i);
      results[i] = run_open_dialog(std::move(request));
    });
  }
  for (auto& t : threads) t.join();
  auto elapsed = std::chrono::steady_clock::now() - start;
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], "/tmp/t" + std::to_string(i));
  // They waited side by side, not one after the other.
  EXPECT_LT(elapsed, std::chrono::milliseconds(300 * kThreads));
}

}  // namespace
}  // namespace vesk::picker
