#include "dialog_request.hpp"

namespace vesk::picker {

DialogRequest build_file_dialog(const DialogConfig& config) {
  DialogRequest request;
  if (config.title) request.title = *config.title;
  if (config.initial_directory && !config.initial_directory->empty()) {
    request.starting_directory = native_path_from_utf8(*config.initial_directory);
  }
  if (!config.extensions.empty()) {
    request.filters.push_back(DialogFilter{kSelectedTypesFilterName, config.extensions});
  }
  if (const auto* save = std::get_if<DialogKind::Save>(&config.kind.value); save && save->file_name) {
    request.file_name = *save->file_name;
  }
  request.parent = config.parent_window;
  return request;
}

}  // namespace vesk::picker
