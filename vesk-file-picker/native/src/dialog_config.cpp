#include "dialog_config.hpp"

#include <cstdlib>
#include <new>
#include <utility>

namespace vesk::picker {

DialogHandle box_dialog_config(DialogConfig config) {
  void* room = std::malloc(sizeof(DialogConfig));
  if (room == nullptr) std::abort();  // memory exhausted: the process ends
  auto* boxed = new (room) DialogConfig(std::move(config));
  return static_cast<DialogHandle>(reinterpret_cast<std::intptr_t>(boxed));
}

void destroy_dialog_config(DialogHandle handle) noexcept {
  if (handle == 0) return;
  auto* config = reinterpret_cast<DialogConfig*>(static_cast<std::intptr_t>(handle));
  config->~DialogConfig();
  std::free(config);
}

}  // namespace vesk::picker
