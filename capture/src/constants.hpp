// Tuning constants of the capture program.
#pragma once

#include <cstdint>

namespace tembril {

// Frames per second asked of the capture and of the PCM output.
inline constexpr double TARGET_SAMPLE_RATE = 44100.0;
// Channel count asked of the capture and of the PCM output.
inline constexpr std::int64_t TARGET_CHANNELS = 1;

}  // namespace tembril
