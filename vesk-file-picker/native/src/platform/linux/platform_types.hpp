// Linux terms of the file-dialog facility: the parent window is an X11
// window, and a path is a byte string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::picker {

// An Xlib display: no display connection of its own, screen 0.
struct XlibDisplay {
  void* connection = nullptr;
  int screen = 0;
  friend bool operator==(const XlibDisplay&, const XlibDisplay&) = default;
};

// An Xlib window: the X11 window id and its visual id (always 0 here).
struct XlibWindow {
  std::uint64_t window = 0;
  std::uint64_t visual_id = 0;
  friend bool operator==(const XlibWindow&, const XlibWindow&) = default;
};

struct ParentWindow {
  XlibDisplay display;
  XlibWindow window;
  friend bool operator==(const ParentWindow&, const ParentWindow&) = default;
};

// A file-system path as the kernel sees it: bytes.
using NativePath = std::string;

// The parent for a window value passed from Java: 0 is none, anything else is
// taken as an X11 window id.
inline std::optional<ParentWindow> parent_window_from_java(std::int64_t parent_window) {
  if (parent_window == 0) return std::nullopt;
  return ParentWindow{XlibDisplay{}, XlibWindow{static_cast<std::uint64_t>(parent_window), 0}};
}

// A UTF-8 text as a path.
inline NativePath native_path_from_utf8(const std::string& text) { return text; }

}  // namespace vesk::picker
