// The platform side of the share library: one implementation per platform,
// chosen by the build (src/platform/<platform>/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::share {

// The arguments of showShareSheet, read from Java.
struct ShareArguments {
    std::optional<std::string> text;
    std::optional<std::string> url;
    std::vector<std::string> file_paths;
    std::int64_t window_handle = 0;
};

// isNativeShareSupported.
bool native_share_supported() noexcept;

// Shares the arguments and returns a ShareOutcome value: 0 a service was
// chosen, 1 the picker was dismissed or a wait ran out, 2 nothing was shown.
std::int32_t show_share_sheet(const ShareArguments& arguments);

} // namespace vesk::share
