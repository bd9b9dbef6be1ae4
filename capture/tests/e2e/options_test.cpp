// The command line: the two permission options and everything that only
// resembles them.
#include <gtest/gtest.h>

#include "e2e_support.hpp"

namespace tembril::e2e {
namespace {

struct PermissionCase {
  const char* name;
  std::vector<std::string> args;
  std::string argv0;
  bool granted;
  int status;
  bool asks;  // CGRequestScreenCaptureAccess is called
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }


class PermissionModes : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionModes, ReportByExitStatusAlone) {
  const PermissionCase& c = GetParam();
  ChildProcess child({c.args, c.argv0, std::string("permission ") + (c.granted ? "granted" : "denied")});
  expectExit(child, c.status, 10s);
  EXPECT_EQ(child.stdoutBytes(), 0u);
  EXPECT_EQ(child.stderrText(), "");
  const std::string trace = child.trace();
  EXPECT_TRUE(contains(trace, "preflight\n")) << trace;
  EXPECT_EQ(contains(trace, "request\n"), c.asks) << trace;
  // A permission mode never starts a capture run.
  EXPECT_FALSE(contains(trace, "content")) << trace;
  EXPECT_FALSE(contains(trace, "activity")) << trace;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, PermissionModes,
    ::testing::Values(PermissionCase{"CheckGranted", {"--check"}, "", true, 0, false},
                      PermissionCase{"CheckDenied", {"--check"}, "", false, 1, false},
                      PermissionCase{"CheckAfterOtherArguments", {"x", "-v", "--check"}, "", false, 1, false},
                      PermissionCase{"CheckTwice", {"--check", "--check"}, "", true, 0, false},
                      PermissionCase{"CheckThenRequest", {"--check", "--request"}, "", false, 1, false},
                      PermissionCase{"RequestThenCheck", {"--request", "--check"}, "", false, 1, false},
                      PermissionCase{"RequestThenCheckGranted", {"--request", "x", "--check"}, "", true, 0, false},
                      PermissionCase{"RequestAlreadyGranted", {"--request"}, "", true, 0, false},
                      PermissionCase{"RequestDenied", {"--request"}, "", false, 1, true},
                      PermissionCase{"RequestTwiceAmongOthers", {"a", "--request", "b", "--request"}, "", false, 1,
                                     true},
                      PermissionCase{"ProgramNamedCheck", {}, "--check", true, 0, false},
                      PermissionCase{"ProgramNamedCheckDenied", {}, "--check", false, 1, false},
                      PermissionCase{"ProgramNamedRequest", {}, "--request", false, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Arguments that only resemble an option select capture mode. With no display
// the capture's first start fails at once, which shows that it was tried.
class LookAlikes : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(LookAlikes, Capture) {
  ChildProcess child({GetParam(), "", "permission denied\ndisplays 0"});
  expectExit(child, 1, 10s);
  EXPECT_EQ(child.stderrText(), "ERROR: No display found\n");
  EXPECT_EQ(child.stdoutBytes(), 0u);
  const std::string trace = child.trace();
  EXPECT_TRUE(contains(trace, "content ")) << trace;
  EXPECT_FALSE(contains(trace, "preflight")) << trace;
  EXPECT_FALSE(contains(trace, "request")) << trace;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, LookAlikes,
                         ::testing::Values(std::vector<std::string>{"--check=1"}, std::vector<std::string>{"-check"},
                                           std::vector<std::string>{"--CHECK"}, std::vector<std::string>{"check"},
                                           std::vector<std::string>{"--check "},
                                           std::vector<std::string>{"--request=1"},
                                           std::vector<std::string>{"-request"},
                                           std::vector<std::string>{"--Request"},
                                           std::vector<std::string>{"request"},
                                           std::vector<std::string>{"--", "-", "", "--checkrequest"},
                                           std::vector<std::string>{}));

}  // namespace
}  // namespace tembril::e2e
