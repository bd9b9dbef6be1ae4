// Descriptions live on the process's default heap.
#include "description_heap.hpp"

#include <windows.h>

#include <cstdlib>

namespace vesk::picker {

void* take_description_room(std::size_t size) noexcept {
  void* room = HeapAlloc(GetProcessHeap(), 0, size);
  if (room == nullptr) std::abort();  // memory exhausted: the process ends
  return room;
}

void give_back_description_room(void* room) noexcept { HeapFree(GetProcessHeap(), 0, room); }

}  // namespace vesk::picker
