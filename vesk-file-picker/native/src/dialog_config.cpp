#include "dialog_config.hpp"

#include "description_heap.hpp"

#include <new>
#include <utility>

namespace vesk::picker {

DialogHandle box_dialog_config(DialogConfig config) {
  void* room = take_description_room(sizeof(DialogConfig));
  auto* boxed = new (room) DialogConfig(std::move(config));
  return static_cast<DialogHandle>(reinterpret_cast<std::intptr_t>(boxed));
}

void destroy_dialog_config(DialogHandle handle) noexcept {
  if (handle == 0) return;
  auto* config = reinterpret_cast<DialogConfig*>(static_cast<std::intptr_t>(handle));
  config->~DialogConfig();
  give_back_description_room(config);
}

}  // namespace vesk::picker
