// Room for dialog descriptions, from the heap that the platform's build uses
// (src/platform/<os>/description_heap_<os>.cpp).
#pragma once

#include <cstddef>

namespace vesk::picker {

// Room for `size` bytes, suitably aligned for any description. Never null:
// when no memory can be had, the process ends.
void* take_description_room(std::size_t size) noexcept;

// Gives room from take_description_room back to its heap.
void give_back_description_room(void* room) noexcept;

}  // namespace vesk::picker
