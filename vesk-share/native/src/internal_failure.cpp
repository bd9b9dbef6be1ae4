#include "internal_failure.hpp"

#include <cstdio>
#include <cstdlib>

namespace vesk::share {

void internal_failure(const char* text) noexcept {
    std::fprintf(stderr, "vesk_share_native: internal failure: %s\n",
                 text != nullptr ? text : "unknown error");
    std::fflush(stderr);
    std::abort();
}

} // namespace vesk::share
