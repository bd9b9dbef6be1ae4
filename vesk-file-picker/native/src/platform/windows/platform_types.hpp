// Windows terms of the file-dialog facility: the parent window is a Win32
// window, and a path is UTF-16 text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::picker {

// The Windows display: nothing to name.
struct WindowsDisplay {
  friend bool operator==(const WindowsDisplay&, const WindowsDisplay&) = default;
};

// A Win32 window: its HWND, and no module instance handle.
struct Win32Window {
  HWND hwnd = nullptr;
  HINSTANCE hinstance = nullptr;
  friend bool operator==(const Win32Window&, const Win32Window&) = default;
};

struct ParentWindow {
  WindowsDisplay display;
  Win32Window window;
  friend bool operator==(const ParentWindow&, const ParentWindow&) = default;
};

// A file-system path as Windows names it: UTF-16 text.
using NativePath = std::u16string;

// The parent for a window value passed from Java: 0 is none, anything else is
// taken as an HWND.
inline std::optional<ParentWindow> parent_window_from_java(std::int64_t parent_window) {
  if (parent_window == 0) return std::nullopt;
  return ParentWindow{WindowsDisplay{}, Win32Window{reinterpret_cast<HWND>(static_cast<std::intptr_t>(parent_window)), nullptr}};
}

// UTF-8 text as UTF-16 (ill-formed parts become U+FFFD).
std::u16string utf16_from_utf8(const std::string& text);

// A UTF-8 text as a path.
inline NativePath native_path_from_utf8(const std::string& text) { return utf16_from_utf8(text); }

}  // namespace vesk::picker
