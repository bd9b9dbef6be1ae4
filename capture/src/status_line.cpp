#include "status_line.hpp"

#include <cstdio>

namespace tembril {

void writeStatusLine(std::string text) {
    text.push_back('\n');
    std::fputs(text.c_str(), stderr);
}

}  // namespace tembril
