// Pieces of the stream-error handling and restart that stand on their own:
// the restart counter's two indivisible steps and the texts of the status lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture.hpp"

namespace tembril {

// Increments `counter` only while it is below `limit`, in one indivisible step
// (compare-and-swap loop). Returns the new value, or nothing when the limit
// had been reached.
std::optional<std::int64_t> incrementBelowLimit(std::atomic<std::int64_t>& counter, std::int64_t limit);

// Takes the counter's value and sets it to 0 in one indivisible step.
std::int64_t takeAndReset(std::atomic<std::int64_t>& counter);

// A text in double quotation marks with backslash escapes.
std::string quotedText(const std::string& text);

// The userInfo dictionary as text: "[:]" when empty, else "[" + entries joined
// by ", " + "]", each entry the quoted key, ": " and the value's debug text.
std::string userInfoText(const std::vector<platform::UserInfoEntry>& entries);

// "STREAM_ERROR domain=... code=... desc=... userInfo=..."
std::string streamErrorLine(const platform::StreamError& error);
// "STREAM_ERROR restart failed: domain=... code=... desc=..."
std::string restartFailedLine(const platform::StreamError& error);
// "STREAM_ERROR exhausted <limit> restart attempts — exiting"
std::string exhaustedLine(std::int64_t limit);

}  // namespace tembril
