// The wait of a macOS showShareSheet call for its outcome.
#pragma once

#include <cstdint>
#include <ctime>

namespace vesk::share {

class ShareState;

// Every wait for the picker's answer lasts at most this long; a wake-up that
// finds no outcome starts a new full wait.
inline constexpr std::time_t share_wait_seconds = 300;

// Blocks until `state` holds an outcome and returns it, in relative waits of
// share_wait_seconds; a wait that runs out gives 1 without looking at the
// outcome again. An outcome stored before the call is taken without waiting.
std::int32_t wait_for_share_outcome(ShareState& state);

} // namespace vesk::share
