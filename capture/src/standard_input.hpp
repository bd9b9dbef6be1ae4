// Reading standard input for the watch of the capture run.
#pragma once

#include <cstddef>

namespace tembril {

// Reads what descriptor `fd` has available and throws the bytes away. Blocks
// until at least one byte or end of file arrives, also when the descriptor is
// non-blocking: standard input shares its open file description with standard
// output when both are one terminal or one socket, and the writer makes that
// description non-blocking. Returns the number of bytes read; 0 at end of file,
// and 0 when reading fails (a failed read ends the watch as end of file does).
std::size_t readAvailable(int fd);

}  // namespace tembril
