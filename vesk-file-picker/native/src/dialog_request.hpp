// One dialog to show, in the file-dialog facility's terms.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dialog_config.hpp"
#include "platform_types.hpp"

namespace vesk::picker {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct DialogRequest {
  std::vector<DialogFilter> filters;
  std::optional<NativePath> starting_directory;
  std::optional<std::string> file_name;
  std::optional<std::string> title;
  std::optional<ParentWindow> parent;
};

// The name of the one filter made from a description's extensions.
inline constexpr const char* kSelectedTypesFilterName = "Selected types";

// A fresh request for one show call; the description is only read.
DialogRequest build_file_dialog(const DialogConfig& config);

}  // namespace vesk::picker
