// Descriptions live on the C library's heap.
#include "description_heap.hpp"

#include <cstdlib>

namespace vesk::picker {

void* take_description_room(std::size_t size) noexcept {
  void* room = std::malloc(size);
  if (room == nullptr) std::abort();  // memory exhausted: the process ends
  return room;
}

void give_back_description_room(void* room) noexcept { std::free(room); }

}  // namespace vesk::picker
