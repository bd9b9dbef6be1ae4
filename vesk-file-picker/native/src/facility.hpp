// The platform's file-dialog facility: four blocking operations, each showing
// one dialog on behalf of the calling thread and returning once it has closed.
// An absent result means cancelled or failed; the few failures that cannot be
// expressed that way are thrown as vesk::jni::NativePanic.
//
// Each platform provides exactly one implementation (src/platform/<os>/).
#pragma once

#include <optional>
#include <vector>

#include "dialog_request.hpp"

namespace vesk::picker {

std::optional<NativePath> run_open_dialog(DialogRequest request);
std::optional<std::vector<NativePath>> run_open_multiple_dialog(DialogRequest request);
std::optional<NativePath> run_folder_dialog(DialogRequest request);
std::optional<NativePath> run_save_dialog(DialogRequest request);

}  // namespace vesk::picker
