// Capture mode on the stand-in: READY, PCM on standard output, the end at end
// of standard input, the first start's failures and the broken pipe.
#include <gtest/gtest.h>

#include <thread>

#include "e2e_support.hpp"

namespace tembril::e2e {
namespace {

constexpr auto kStart = 10s;   // the first start, at most
constexpr auto kPrompt = 2s;   // "promptly"

TEST(Capture, ReadyOncePcmAndEndOfInput) {
  ChildProcess child({{}, "", "displays 3"});
  ASSERT_TRUE(child.waitForLine("READY", kStart)) << child.stderrText();
  ASSERT_TRUE(child.waitForStdoutBytes(40000, 5s));

  // Bytes on standard input, of any content, change nothing.
  std::string noise;
  for (int i = 0; i < 70000; ++i) noise += static_cast<char>(i * 7 + 3);
  noise += "\n\n--check\n";
  child.writeStdin(noise);
  const std::size_t before = child.stdoutBytes();
  ASSERT_TRUE(child.waitForStdoutBytes(before + 20000, 5s)) << "PCM stopped after bytes on stdin";

  child.closeStdin();
  expectExit(child, 0, kPrompt);
  EXPECT_EQ(child.stderrText(), "READY\n");

  const std::string pcm = child.stdoutData();
  EXPECT_EQ(pcm.size() % 2, 0u);
  EXPECT_GT(peakOf(pcm), 8000) << "PCM is silent";

  const std::string trace = child.trace();
  // The whole set-up, as the platform saw it, in order.
  const std::vector<std::string> expected = {
      "activity-begin options=0xff00ffffff reason=System audio capture active",
      "content excludeDesktopWindows=0 onScreenWindowsOnly=0",
      "filter display=1 excludingWindows=0",
      "stream 1 display=1 capturesAudio=1 excludesCurrentProcessAudio=1 width=2 height=2 "
      "minimumFrameInterval=1/1 sampleRate=44100 channelCount=1",
      "add-output stream=1 type=audio",
      "add-output stream=1 type=screen",
      "start stream=1",
      "activity-end",
  };
  std::size_t at = 0;
  for (const auto& step : expected) {
    std::size_t found = trace.find(step + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\ntrace:\n" << trace;
    at = found + step.size();
  }
  expectStopsOnlyOf(trace, 1);
}

TEST(Capture, EndOfInputAtStart) {
  ChildProcess child({{}, "", "", /*stdinAtEnd=*/true});
  expectExit(child, 0, kStart);
  // "READY" may or may not come first; nothing else does.
  const std::string err = child.stderrText();
  EXPECT_TRUE(err == "" || err == "READY\n") << err;
  EXPECT_TRUE(contains(child.trace(), "activity-end\n"));
}

TEST(Capture, EndOfInputBeforeReadyStopsNothing) {
  ChildProcess child({{}, "", "content-delay 6"});
  child.closeStdin();
  expectExit(child, 0, kPrompt);
  EXPECT_EQ(child.stderrText(), "");
  EXPECT_FALSE(contains(child.trace(), "stop")) << child.trace();
}

// A stop that never completes, or completes with an error, neither delays the
// end nor changes its status.
TEST(Capture, StopThatHangsOrFails) {
  for (const char* scenario : {"stream * stop-hang", "stream * stop-error D|9|stop failed"}) {
    ChildProcess child({{}, "", scenario});
    ASSERT_TRUE(child.waitForLine("READY", kStart)) << child.stderrText();
    child.closeStdin();
    expectExit(child, 0, kPrompt);
    EXPECT_EQ(child.stderrText(), "READY\n") << scenario;
    expectStopsOnlyOf(child.trace(), 1);
  }
}

// The reader of standard output goes away: one line, status 0, no SIGPIPE death.
TEST(Capture, ReaderOfStdoutGoesAway) {
  ChildProcess child({});
  ASSERT_TRUE(child.waitForLine("READY", kStart)) << child.stderrText();
  ASSERT_TRUE(child.waitForStdoutBytes(10000, 5s));
  child.closeStdout();
  expectExit(child, 0, 5s);
  EXPECT_EQ(child.stderrText(), "READY\nPipe closed (EPIPE) \u2014 exiting\n");
}

struct FirstStartCase {
  const char* name;
  std::string scenario;
  std::string stderrText;
  std::vector<std::string> traced;     // platform calls that were made
  std::vector<std::string> notTraced;  // and calls that were not
};

void PrintTo(const FirstStartCase& c, std::ostream* os) { *os << c.name; }


class FirstStartFails : public ::testing::TestWithParam<FirstStartCase> {};

TEST_P(FirstStartFails, OneErrorLineAndStatus1) {
  const FirstStartCase& c = GetParam();
  ChildProcess child({{}, "", c.scenario});
  expectExit(child, 1, kStart);
  EXPECT_EQ(child.stderrText(), c.stderrText);
  EXPECT_EQ(child.stdoutBytes(), 0u);
  const std::string trace = child.trace();
  for (const auto& call : c.traced) EXPECT_TRUE(contains(trace, call)) << call << "\ntrace:\n" << trace;
  for (const auto& call : c.notTraced) EXPECT_FALSE(contains(trace, call)) << call << "\ntrace:\n" << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Capture, FirstStartFails,
    ::testing::Values(
        FirstStartCase{"NoDisplay", "displays 0", "ERROR: No display found\n", {"content "}, {"filter", "stream "}},
        FirstStartCase{"ContentQueryError",
                       "content-error SCStreamErrorDomain|-3801|The user declined TCCs for application, window, "
                       "display capture",
                       "ERROR: The user declined TCCs for application, window, display capture\n",
                       {"content "},
                       {"filter", "stream "}},
        FirstStartCase{"DescriptionWithNewline",
                       "content-error D|1|first line\\nsecond line",
                       "ERROR: first line\nsecond line\n",
                       {"content "},
                       {"stream "}},
        FirstStartCase{"AudioOutputRefused",
                       "stream 1 add-error audio SCStreamErrorDomain|-3802|Audio output refused",
                       "ERROR: Audio output refused\n",
                       {"add-output stream=1 type=audio"},
                       {"type=screen", "start stream"}},
        FirstStartCase{"AudioOutputRefusedWithoutError",
                       "stream 1 add-error audio none",
                       "ERROR: The audio output could not be added to the capture stream\n",
                       {"add-output stream=1 type=audio"},
                       {"type=screen", "start stream"}},
        FirstStartCase{"ScreenOutputRefused",
                       "stream 1 add-error screen SCStreamErrorDomain|-3802|Screen output\\nrefused",
                       "ERROR: Screen output\nrefused\n",
                       {"add-output stream=1 type=audio", "add-output stream=1 type=screen"},
                       {"start stream"}},
        FirstStartCase{"StartFails",
                       "stream 1 start-error SCStreamErrorDomain|-3805|Failed to start the stream",
                       "ERROR: Failed to start the stream\n",
                       {"start stream=1"},
                       {"stop", "stream 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tembril::e2e
