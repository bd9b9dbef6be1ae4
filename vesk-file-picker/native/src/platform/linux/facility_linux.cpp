// The file-dialog facility on Linux: a file-chooser request to the desktop
// portal, and the "zenity" program when the request fails before the portal
// has answered.
#include "facility.hpp"

#include <utility>

#include "portal.hpp"
#include "zenity.hpp"

namespace vesk::picker {
namespace {

std::optional<NativePath> first_path(const PortalAnswer& answer) {
  if (answer.response != 0 || answer.uris.empty()) return std::nullopt;
  return path_from_file_uri(answer.uris.front().c_str());
}

std::optional<NativePath> run_single(DialogOperation operation, const DialogRequest& request) {
  if (auto answer = portal_file_chooser(operation, request)) return first_path(*answer);
  return run_zenity(zenity_arguments(operation, request));
}

}  // namespace

std::optional<NativePath> run_open_dialog(DialogRequest request) {
  return run_single(DialogOperation::Open, request);
}

std::optional<std::vector<NativePath>> run_open_multiple_dialog(DialogRequest request) {
  if (auto answer = portal_file_chooser(DialogOperation::OpenMultiple, request)) {
    if (answer->response != 0) return std::nullopt;
    std::vector<NativePath> paths;
    paths.reserve(answer->uris.size());
    for (const std::string& uri : answer->uris) {
      if (auto path = path_from_file_uri(uri.c_str())) paths.push_back(std::move(*path));
    }
    return paths;
  }
  auto answer = run_zenity(zenity_arguments(DialogOperation::OpenMultiple, request));
  if (!answer) return std::nullopt;
  return split_zenity_paths(*answer);
}

std::optional<NativePath> run_folder_dialog(DialogRequest request) {
  return run_single(DialogOperation::Folder, request);
}

std::optional<NativePath> run_save_dialog(DialogRequest request) {
  return run_single(DialogOperation::Save, request);
}

}  // namespace vesk::picker
