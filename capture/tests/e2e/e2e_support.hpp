// Helpers shared by the end-to-end tests of the capture program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"

namespace tembril::e2e {

// Checks that the child ended by itself, with `status`, within `timeout`, and
// that no sanitizer spoke up.
inline void expectExit(ChildProcess& child, int status, Clock::duration timeout) {
  auto ending = child.waitForExit(timeout);
  ASSERT_TRUE(ending.has_value()) << "the program did not end in time; stderr:\n" << child.stderrText();
  EXPECT_TRUE(ending->exited) << "ended by signal " << ending->status << "; stderr:\n" << child.stderrText();
  EXPECT_EQ(ending->status, status) << "stderr:\n" << child.stderrText();
  EXPECT_EQ(child.sanitizerReport(), "");
}

inline std::vector<std::string> lineTexts(ChildProcess& child) {
  std::vector<std::string> texts;
  for (const auto& line : child.lines()) texts.push_back(line.text);
  return texts;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline int countOf(const std::vector<std::string>& lines, const std::string& wanted) {
  int n = 0;
  for (const auto& l : lines) n += l == wanted;
  return n;
}

// The process ends right after it has asked the stream to stop, without
// waiting for the stop, so a stop may or may not have reached the platform
// before the end. Checks that every stop that did was for stream `number`.
inline void expectStopsOnlyOf(const std::string& trace, int number) {
  const std::string wanted = "stop stream=" + std::to_string(number) + "\n";
  for (std::size_t at = trace.find("stop stream="); at != std::string::npos; at = trace.find("stop stream=", at + 1)) {
    EXPECT_EQ(trace.compare(at, wanted.size(), wanted), 0) << "trace:\n" << trace;
  }
}

// The value of the 16-bit samples with the largest magnitude in `pcm`.
inline int peakOf(const std::string& pcm) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    int v = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[i]) |
                                      (static_cast<unsigned char>(pcm[i + 1]) << 8));
    peak = std::max(peak, v < 0 ? -v : v);
  }
  return peak;
}

}  // namespace tembril::e2e
