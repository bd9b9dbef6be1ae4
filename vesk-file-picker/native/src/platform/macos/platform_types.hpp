// macOS terms of the file-dialog facility: the parent window is the content
// view of an NSWindow, and a path is a byte string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::picker {

// The AppKit display: nothing to hold.
struct AppKitDisplay {};

// An AppKit window: the address of the NSView that is the content view of the
// parent NSWindow. The view is not owned: the Java side keeps the window (and
// so the view) alive for as long as the handle may be shown.
struct AppKitWindow {
  void* ns_view = nullptr;
};

struct ParentWindow {
  AppKitDisplay display;
  AppKitWindow window;
};

// A file-system path: bytes (UTF-8 on macOS).
using NativePath = std::string;

// The parent for an NSWindow address passed from Java: 0, or a window without
// a content view, is none. Sends contentView on the calling thread; every
// reference taken is given back before it returns.
std::optional<ParentWindow> parent_window_from_ns_window(std::int64_t ns_window);

inline std::optional<ParentWindow> parent_window_from_java(std::int64_t parent_window) {
  return parent_window_from_ns_window(parent_window);
}

// A UTF-8 text as a path.
inline NativePath native_path_from_utf8(const std::string& text) { return text; }

}  // namespace vesk::picker
