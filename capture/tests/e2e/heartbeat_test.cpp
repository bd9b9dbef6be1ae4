// The heartbeat, 30 seconds after start. Two runs side by side, so that the
// suite waits for it once: one with audio and a restart on the way, one
// without audio.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e_support.hpp"

namespace tembril::e2e {
namespace {

bool isHeartbeat(const std::string& line) { return line.rfind("HEARTBEAT frames=", 0) == 0; }

TEST(Heartbeat, ThirtySecondsAfterStartCountingEveryFrameSinceStart) {
  ChildProcess withAudio({{}, "", "stream 1 fail-at 2.0 D|-2|stopped"});
  ChildProcess silent({{}, "", "stream * audio off"});

  auto restarted = withAudio.waitForLine("STREAM_RESTARTED successfully after attempt 1", 15s);
  ASSERT_TRUE(restarted) << withAudio.stderrText();
  auto first = withAudio.waitForLine(isHeartbeat, 40s);
  ASSERT_TRUE(first) << withAudio.stderrText();
  auto none = silent.waitForLine(isHeartbeat, 10s);
  ASSERT_TRUE(none) << silent.stderrText();

  // Not at start: 30 seconds after set-up.
  EXPECT_GE(secondsBetween(withAudio.startedAt(), first->at), 29.5);
  EXPECT_LE(secondsBetween(withAudio.startedAt(), first->at), 33.0);
  EXPECT_GE(secondsBetween(silent.startedAt(), none->at), 29.5);
  EXPECT_LE(secondsBetween(silent.startedAt(), none->at), 33.0);

  EXPECT_EQ(none->text, "HEARTBEAT frames=0");

  // The count is every frame written since start: it matches the PCM received
  // so far, including the audio from before the restart (which it would miss
  // if the count had been reset).
  const std::string digits = first->text.substr(17);
  ASSERT_FALSE(digits.empty());
  ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << first->text;
  ASSERT_TRUE(digits == "0" || digits[0] != '0') << first->text;
  const long long frames = std::atoll(digits.c_str());
  const auto error = withAudio.lines()[1];  // READY, then the stream error line
  ASSERT_EQ(error.text.rfind("STREAM_ERROR domain=D", 0), 0u) << error.text;
  // Two seconds of audio came before the restart (176400 bytes); a count reset
  // by the restart would miss them.
  EXPECT_GT(error.stdoutBytesBefore, 120000u) << "too little audio before the restart to tell";
  EXPECT_NEAR(static_cast<double>(frames) * 2, static_cast<double>(first->stdoutBytesBefore), 60000.0);

  const auto texts = lineTexts(withAudio);
  EXPECT_EQ(countOf(texts, "READY"), 1);

  withAudio.closeStdin();
  silent.closeStdin();
  expectExit(withAudio, 0, 2s);
  expectExit(silent, 0, 2s);
  EXPECT_EQ(silent.stdoutBytes(), 0u);
}

}  // namespace
}  // namespace tembril::e2e
