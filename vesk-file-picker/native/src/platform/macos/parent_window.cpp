#include <vesk/objc/foundation.hpp>
#include <vesk/objc/objc.hpp>

#include "platform_types.hpp"

namespace vesk::picker {

std::optional<ParentWindow> parent_window_from_ns_window(std::int64_t ns_window) {
  if (ns_window == 0) return std::nullopt;
  id window = reinterpret_cast<id>(static_cast<std::intptr_t>(ns_window));
  objc::retain(window);
  id view = objc::msg<id>(window, objc::selector("contentView"));
  std::optional<ParentWindow> parent;
  if (view != nullptr) {
    objc::retain(view);
    parent = ParentWindow{AppKitDisplay{}, AppKitWindow{static_cast<void*>(view)}};
    objc::release(view);
  }
  objc::release(window);
  return parent;
}

}  // namespace vesk::picker
