// Stream errors and restarts, end to end, and the restart counter's two
// indivisible steps. Also run under ThreadSanitizer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "audio_stream_delegate.hpp"
#include "capture_holder.hpp"
#include "e2e_support.hpp"
#include "platform/capture.hpp"
#include "restart.hpp"
#include "run.hpp"

namespace tembril::e2e {
namespace {

constexpr auto kStart = 10s;

// Waits for the lines of `expected`, in order, right after the lines already
// seen; returns the arrival of each.
std::vector<StatusLine> expectLines(ChildProcess& child, const std::vector<std::string>& expected,
                                    Clock::duration timeoutEach = 8s) {
  std::vector<StatusLine> got;
  for (const auto& text : expected) {
    auto line = child.waitForLine([](const std::string&) { return true; }, timeoutEach, got.size());
    if (!line) {
      ADD_FAILURE() << "missing line: " << text << "\nstderr:\n" << child.stderrText();
      return got;
    }
    EXPECT_EQ(line->text, text);
    got.push_back(*line);
  }
  return got;
}

void expectDelay(const StatusLine& from, const StatusLine& to, double seconds) {
  const double took = secondsBetween(from.at, to.at);
  // Arrival times carry the reader's own delays: a generous margin below, too.
  EXPECT_GE(took, seconds - 0.25) << "'" << to.text << "' came too early";
  EXPECT_LE(took, seconds + 1.5) << "'" << to.text << "' came too late";
}

TEST(Restart, FirstStreamErrorThenRestartOnTheKeptDisplay) {
  ChildProcess child({{},
                      "",
                      "displays 2\n"
                      "stream 1 fail-at 0.3 SCStreamErrorDomain|-3821|Stream was stopped by the system"
                      "|NSLocalizedDescription=s:Stream was stopped|Retry=n:3|Quote\\\"Key=s:a\\\\b\\ttab"});
  auto lines = expectLines(child, {"READY",
                                   "STREAM_ERROR domain=SCStreamErrorDomain code=-3821 desc=Stream was stopped by "
                                   "the system userInfo=[\"NSLocalizedDescription\": \"Stream was stopped\", "
                                   "\"Retry\": 3, \"Quote\\\"Key\": \"a\\\\b\\ttab\"]",
                                   "STREAM_RESTART attempt=1/3",
                                   "STREAM_RESTARTED successfully after attempt 1"});
  ASSERT_EQ(lines.size(), 4u);
  expectDelay(lines[2], lines[3], 1.0);

  // PCM goes on with the new stream.
  const std::size_t before = child.stdoutBytes();
  ASSERT_TRUE(child.waitForStdoutBytes(before + 20000, 5s)) << "no PCM after the restart";
  child.closeStdin();
  expectExit(child, 0, 2s);
  EXPECT_EQ(lineTexts(child).size(), 4u) << child.stderrText();

  const std::string trace = child.trace();
  // One content query; the new stream is built on the display kept from the
  // first start, with the same configuration and both outputs.
  EXPECT_EQ(trace.find("content "), trace.rfind("content ")) << trace;
  EXPECT_TRUE(contains(trace,
                       "stream 2 display=1 capturesAudio=1 excludesCurrentProcessAudio=1 width=2 height=2 "
                       "minimumFrameInterval=1/1 sampleRate=44100 channelCount=1\n"))
      << trace;
  EXPECT_TRUE(contains(trace, "add-output stream=2 type=audio\nadd-output stream=2 type=screen\nstart stream=2\n"))
      << trace;
  // A stop at end of input goes to the stream that runs now.
  expectStopsOnlyOf(trace, 2);
}

TEST(Restart, ThreeFailedAttemptsOneTwoThreeSecondsApartThenExit) {
  ChildProcess child({{},
                      "",
                      "stream 1 fail-at 0.2 D|-1|boom\n"
                      "stream 2 start-error SCStreamErrorDomain|-3802|start failed A\n"
                      "stream 3 add-error audio X|-7|add failed\\nB\n"
                      "stream 4 start-error Y|5|start failed C"});
  auto lines = expectLines(child, {"READY",
                                   "STREAM_ERROR domain=D code=-1 desc=boom userInfo=[:]",
                                   "STREAM_RESTART attempt=1/3",
                                   "STREAM_ERROR restart failed: domain=SCStreamErrorDomain code=-3802 desc=start "
                                   "failed A",
                                   "STREAM_ERROR restart failed: domain=X code=-7 desc=add failed",
                                   "B",
                                   "STREAM_ERROR restart failed: domain=Y code=5 desc=start failed C",
                                   "STREAM_ERROR exhausted 3 restart attempts \u2014 exiting"});
  ASSERT_EQ(lines.size(), 8u);
  expectDelay(lines[2], lines[3], 1.0);
  expectDelay(lines[3], lines[4], 2.0);
  expectDelay(lines[4], lines[6], 3.0);
  expectExit(child, 1, 2s);
  EXPECT_EQ(lineTexts(child).size(), 8u) << child.stderrText();
  const std::string trace = child.trace();
  EXPECT_TRUE(contains(trace, "add-output stream=3 type=audio\n")) << trace;
  EXPECT_FALSE(contains(trace, "add-output stream=3 type=screen")) << trace;
  EXPECT_FALSE(contains(trace, "start stream=3")) << trace;
  EXPECT_FALSE(contains(trace, "stream 5")) << trace;
}

TEST(Restart, SuccessAtSecondAttemptThenANewEpisodeStartsAtOne) {
  ChildProcess child({{},
                      "",
                      "stream 1 fail-at 0.2 D|-5|first stop\n"
                      "stream 2 start-error D|-6|no start\n"
                      "stream 3 fail-at 0.5 D|-8|second stop"});
  auto lines = expectLines(child, {"READY",
                                   "STREAM_ERROR domain=D code=-5 desc=first stop userInfo=[:]",
                                   "STREAM_RESTART attempt=1/3",
                                   "STREAM_ERROR restart failed: domain=D code=-6 desc=no start",
                                   "STREAM_RESTARTED successfully after attempt 2",
                                   "STREAM_ERROR domain=D code=-8 desc=second stop userInfo=[:]",
                                   "STREAM_RESTART attempt=1/3",
                                   "STREAM_RESTARTED successfully after attempt 1"});
  ASSERT_EQ(lines.size(), 8u);
  expectDelay(lines[2], lines[3], 1.0);
  expectDelay(lines[3], lines[4], 2.0);
  expectDelay(lines[6], lines[7], 1.0);
  // PCM from stream 3 came between the two episodes; PCM goes on after both.
  EXPECT_GT(lines[5].stdoutBytesBefore, lines[4].stdoutBytesBefore);
  const std::size_t before = child.stdoutBytes();
  ASSERT_TRUE(child.waitForStdoutBytes(before + 20000, 5s)) << "no PCM after the restart";
  child.closeStdin();
  expectExit(child, 0, 2s);
  EXPECT_EQ(countOf(lineTexts(child), "READY"), 1);
  EXPECT_EQ(child.stdoutData().size() % 2, 0u);
  expectStopsOnlyOf(child.trace(), 4);
}

// The error callback does not look for a pending attempt: each error counts
// against the same limit, and one that finds the limit reached ends the
// process at once, without waiting for the attempts still pending.
TEST(Restart, ErrorWhileTheCounterIsAtTheLimitExitsAtOnce) {
  ChildProcess child({{},
                      "",
                      "stream 1 fail-at 0.2 D|1|e1\nstream 1 fail-at 0.3 D|2|e2\n"
                      "stream 1 fail-at 0.4 D|3|e3\nstream 1 fail-at 0.5 D|4|e4"});
  auto lines = expectLines(child, {"READY",
                                   "STREAM_ERROR domain=D code=1 desc=e1 userInfo=[:]",
                                   "STREAM_RESTART attempt=1/3",
                                   "STREAM_ERROR domain=D code=2 desc=e2 userInfo=[:]",
                                   "STREAM_RESTART attempt=2/3",
                                   "STREAM_ERROR domain=D code=3 desc=e3 userInfo=[:]",
                                   "STREAM_RESTART attempt=3/3",
                                   "STREAM_ERROR domain=D code=4 desc=e4 userInfo=[:]",
                                   "STREAM_ERROR exhausted 3 restart attempts \u2014 exiting"});
  ASSERT_EQ(lines.size(), 9u);
  expectExit(child, 1, 900ms);
  EXPECT_EQ(lineTexts(child).size(), 9u) << child.stderrText();
  EXPECT_FALSE(contains(child.trace(), "stream 2")) << child.trace();
}

TEST(Restart, EndOfInputWhileARestartIsPending) {
  ChildProcess child({{}, "", "stream 1 fail-at 0.2 D|1|gone"});
  ASSERT_TRUE(child.waitForLine("STREAM_RESTART attempt=1/3", kStart)) << child.stderrText();
  child.closeStdin();
  expectExit(child, 0, 2s);
  // The holder still names the stream that stopped.
  expectStopsOnlyOf(child.trace(), 1);
}

TEST(Restart, EndOfInputWhileAnAttemptWaitsForItsStart) {
  ChildProcess child({{}, "", "stream 1 fail-at 0.2 D|1|gone\nstream 2 start-delay 5"});
  ASSERT_TRUE(child.waitForLine("STREAM_RESTART attempt=1/3", kStart)) << child.stderrText();
  for (int i = 0; i < 300 && !contains(child.trace(), "start stream=2"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(contains(child.trace(), "start stream=2\n")) << child.trace();
  child.closeStdin();
  expectExit(child, 0, 2s);
  expectStopsOnlyOf(child.trace(), 1);
}

// ---- In process: the delayed restart ---------------------------------------------

// A delegate whose holder has both queues but no display, so that a delayed
// restart that runs ends the process with the "cannot restart" line.
std::shared_ptr<AudioStreamDelegate> delegateWithoutDisplay(bool holderKeepsDelegate) {
  auto holder = std::make_shared<CaptureHolder>();
  auto delegate = AudioStreamDelegate::make(nullptr, holder);
  if (holderKeepsDelegate) holder->setDelegate(delegate);
  holder->setAudioQueue(platform::makeSerialQueue("test.audio", platform::QoS::UserInteractive));
  holder->setVideoQueue(platform::makeSerialQueue("test.video", platform::QoS::Utility));
  return delegate;
}

TEST(DelayedRestartDeathTest, NothingToRestartFromEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        delegateWithoutDisplay(true)->scheduleRestart(1);
        std::this_thread::sleep_for(10s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1),
      ::testing::HasSubstr("STREAM_ERROR cannot restart \xE2\x80\x94 missing display/queues\n"));
}

// The delayed restart holds the delegate weakly: once the delegate is gone it
// does nothing at all (here it would otherwise end the process).
TEST(DelayedRestartDeathTest, DoesNothingWhenTheDelegateIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::weak_ptr<AudioStreamDelegate> gone;
        {
          auto delegate = delegateWithoutDisplay(false);
          gone = delegate;
          delegate->scheduleRestart(1);
        }
        if (!gone.expired()) std::_Exit(2);  // the scheduled work kept it alive
        std::this_thread::sleep_for(2500ms);
        std::fputs("still running\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("STREAM_ERROR")));
}

// ---- In process: the stop reading the holder while restarts replace the stream ---

TEST(EndCapture, ReadsTheHolderWhileRestartsReplaceTheStream) {
  // The stand-in's streams deliver no audio here (there is no writer).
  ::setenv("TEMBRIL_STANDIN_SCENARIO", "stream * audio off", 1);
  ::unsetenv("TEMBRIL_STANDIN_TRACE");
  auto holder = std::make_shared<CaptureHolder>();
  auto delegate = AudioStreamDelegate::make(nullptr, holder);
  holder->setDelegate(delegate);
  auto audioQueue = platform::makeSerialQueue("test.audio", platform::QoS::UserInteractive);
  auto videoQueue = platform::makeSerialQueue("test.video", platform::QoS::Utility);
  holder->setAudioQueue(audioQueue);
  holder->setVideoQueue(videoQueue);

  // No stream yet: nothing to stop, and the stop returns at once.
  endCapture(holder);

  std::promise<platform::DisplayRef> content;
  platform::getShareableContent(false, false, [&](std::vector<platform::DisplayRef> displays, auto) {
    content.set_value(displays.empty() ? nullptr : displays.front());
  });
  platform::DisplayRef display = content.get_future().get();
  ASSERT_TRUE(display);
  holder->setDisplay(display);

  std::thread restarts([&] {
    for (int i = 0; i < 20; ++i) AudioStreamDelegate::attemptRestart(display, delegate, audioQueue, videoQueue);
  });
  std::thread stops([&] {
    for (int i = 0; i < 40; ++i) endCapture(holder);
  });
  restarts.join();
  stops.join();
  EXPECT_TRUE(holder->stream());
  endCapture(holder);
  holder->setDelegate(nullptr);  // lets the pair go
}

// ---- The counter's indivisible steps, hammered from several threads -------------

TEST(RestartCounter, IncrementStopsAtTheLimitAndYieldsEachValueOnce) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<std::int64_t> counter{0};
    std::atomic<int> seen[5] = {};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        if (auto n = incrementBelowLimit(counter, 3)) {
          seen[*n]++;
        } else {
          refused++;
        }
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(counter.load(), 3);
    ASSERT_EQ(seen[1].load(), 1);
    ASSERT_EQ(seen[2].load(), 1);
    ASSERT_EQ(seen[3].load(), 1);
    ASSERT_EQ(refused.load(), 3);
  }
}

TEST(RestartCounter, ResetAndIncrementsNeverLoseOrDuplicateACount) {
  // One thread resets while others increment: every increment is either taken
  // by exactly one reset or still in the counter at the end.
  std::atomic<std::int64_t> counter{0};
  std::atomic<std::int64_t> granted{0};
  std::atomic<bool> done{false};
  std::int64_t taken = 0;
  std::thread resetter([&] {
    while (!done.load()) taken += takeAndReset(counter);
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (incrementBelowLimit(counter, 3)) granted++;
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  resetter.join();
  EXPECT_LE(counter.load(), 3);
  EXPECT_EQ(taken + counter.load(), granted.load());
}

// ---- Texts of the status lines ---------------------------------------------------------

TEST(StatusText, UserInfoAndQuotedTexts) {
  using platform::UserInfoEntry;
  EXPECT_EQ(userInfoText({}), "[:]");
  EXPECT_EQ(userInfoText({UserInfoEntry{"k", "v", true}}), "[\"k\": \"v\"]");
  EXPECT_EQ(userInfoText({UserInfoEntry{"a", "1", false}, UserInfoEntry{"b", "<NSError 0x1>", false}}),
            "[\"a\": 1, \"b\": <NSError 0x1>]");
  EXPECT_EQ(quotedText("line\nnext\ttab\r\"q\" 'a' \\ \x01 \x7f \xe2\x80\x94"),
            "\"line\\nnext\\ttab\\r\\\"q\\\" \\'a\\' \\\\ \\u{1} \\u{7f} \xe2\x80\x94\"");
  EXPECT_EQ(quotedText(std::string("nul\0end", 7)), "\"nul\\0end\"");

  platform::StreamError error{"NSOSStatusErrorDomain", -9223372036854775807LL - 1, "two\nlines", {}};
  EXPECT_EQ(streamErrorLine(error),
            "STREAM_ERROR domain=NSOSStatusErrorDomain code=-9223372036854775808 desc=two\nlines userInfo=[:]");
  EXPECT_EQ(restartFailedLine(error),
            "STREAM_ERROR restart failed: domain=NSOSStatusErrorDomain code=-9223372036854775808 desc=two\nlines");
  EXPECT_EQ(exhaustedLine(3), "STREAM_ERROR exhausted 3 restart attempts \xe2\x80\x94 exiting");
}

}  // namespace
}  // namespace tembril::e2e
