// The description behind a dialog handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform_types.hpp"

namespace vesk::picker {

namespace kind {
struct Open {
  bool multiple = false;  // several files may be chosen
};
struct Directory {};
struct Save {
  std::optional<std::string> file_name;  // the suggested file name
};
}  // namespace kind

// What a dialog is for.
struct DialogKind {
  using Open = kind::Open;
  using Directory = kind::Directory;
  using Save = kind::Save;
  std::variant<Open, Directory, Save> value;
};

struct DialogConfig {
  std::vector<std::string> extensions;
  std::optional<std::string> title;
  std::optional<std::string> initial_directory;
  DialogKind kind;
  std::optional<ParentWindow> parent_window;
};

// The address of a heap-allocated DialogConfig, as a Java long. Never 0.
using DialogHandle = std::int64_t;

// Moves the description to the heap; its address is the handle.
DialogHandle box_dialog_config(DialogConfig config);

// The description behind a live handle.
inline const DialogConfig& dialog_config_at(DialogHandle handle) {
  return *reinterpret_cast<const DialogConfig*>(static_cast<std::intptr_t>(handle));
}

// Releases the description behind a handle; 0 is ignored.
void destroy_dialog_config(DialogHandle handle) noexcept;

}  // namespace vesk::picker
