// Linux and Windows: native sharing is not supported. The arguments have been
// read already (as on macOS); nothing is shown.
#include "share_platform.hpp"

namespace vesk::share {

bool native_share_supported() noexcept {
    return false;
}

std::int32_t show_share_sheet(const ShareArguments& /*arguments*/) {
    return 2;
}

} // namespace vesk::share
