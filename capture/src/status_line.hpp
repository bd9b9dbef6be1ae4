// Status lines on standard error.
#pragma once

#include <string>

namespace tembril {

// Appends "\n" to `text` and writes the whole line to standard error with one
// fputs call.
void writeStatusLine(std::string text);

}  // namespace tembril
