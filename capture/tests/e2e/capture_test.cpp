// Capture mode on the stand-in: READY, PCM on standard output, the end at end
// of standard input, the first start's failures and the broken pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// One open file description for standard input and standard output, as one
// terminal or one socket gives. The child gets `childFd` as both; the test
// talks through `testFd`.
struct SharedStdio {
  int childFd = -1;
  int testFd = -1;
  std::string endOfInput;  // bytes that end the input; none: shut the socket's sending side
  SharedStdio() = default;
  SharedStdio(const SharedStdio&) = delete;
  SharedStdio& operator=(const SharedStdio&) = delete;
  ~SharedStdio() {
    if (childFd >= 0) ::close(childFd);
    if (testFd >= 0) ::close(testFd);
  }
};

void makeSocketPair(SharedStdio& io) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  io.childFd = fds[0];
  io.testFd = fds[1];
}

// A pseudo-terminal in canonical mode: Ctrl-D at the start of a line is end of file.
void makeTerminal(SharedStdio& io) {
  io.testFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(io.testFd, 0);
  ASSERT_EQ(::grantpt(io.testFd), 0);
  ASSERT_EQ(::unlockpt(io.testFd), 0);
  const char* name = ::ptsname(io.testFd);
  ASSERT_NE(name, nullptr);
  io.childFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(io.childFd, 0);
  io.endOfInput = "\x04";
}

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "write failed, errno " << errno;
    done += static_cast<std::size_t>(n);
  }
}

// The writer makes standard output non-blocking; when standard input shares
// its description, reads of standard input find nothing yet instead of
// waiting. The program must still wait for input and end only at a real end
// of file.
TEST(Capture, StandardInputSharingStandardOutput) {
  struct Case {
    const char* name;
    void (*make)(SharedStdio&);
  };
  for (const Case& c : {Case{"socket", makeSocketPair}, Case{"terminal", makeTerminal}}) {
    SCOPED_TRACE(c.name);
    SharedStdio io;
    c.make(io);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // Takes in the PCM that the child writes to the shared descriptor.
    std::atomic<std::size_t> pcmBytes{0};
    std::atomic<bool> stop{false};
    std::thread drain([&] {
      char buffer[65536];
      while (!stop.load()) {
        pollfd p{io.testFd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::read(io.testFd, buffer, sizeof buffer);
        if (n > 0) pcmBytes += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR) break;
      }
    });
    struct Join {
      std::atomic<bool>& stop;
      std::thread& thread;
      ~Join() { stop = true; thread.join(); }
    } join{stop, drain};

    ChildOptions options;
    options.stdinAndStdout = io.childFd;
    ChildProcess child(options);
    ASSERT_TRUE(child.waitForLine("READY", kStart)) << "no READY (ended at once?); stderr:\n" << child.stderrText();
    // The fixture does what it is for: the shared description is non-blocking now.
    EXPECT_NE(::fcntl(io.childFd, F_GETFL) & O_NONBLOCK, 0);
    ::close(io.childFd);
    io.childFd = -1;

    EXPECT_TRUE(child.runsThrough(1s)) << "ended while no input came; stderr:\n" << child.stderrText();
    writeAll(io.testFd, "bytes that change nothing\n");
    EXPECT_TRUE(child.runsThrough(300ms)) << "ended after input; stderr:\n" << child.stderrText();
    EXPECT_GT(pcmBytes.load(), 0u) << "no PCM on the shared descriptor";

    if (io.endOfInput.empty()) {
      ASSERT_EQ(::shutdown(io.testFd, SHUT_WR), 0);
    } else {
      writeAll(io.testFd, io.endOfInput);
    }
    expectExit(child, 0, kPrompt);
    EXPECT_EQ(child.stderrText(), "READY\n");
  }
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
