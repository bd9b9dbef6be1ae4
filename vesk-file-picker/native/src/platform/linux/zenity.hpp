// The "zenity" program as the fallback file dialog.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialog_request.hpp"
#include "operation.hpp"

namespace vesk::picker {

// The arguments after the program name, in order.
std::vector<std::string> zenity_arguments(DialogOperation operation, const DialogRequest& request);

// Starts "zenity" (looked up on PATH, no shell) with `arguments` and waits
// for it. The answer is its output with surrounding white space removed;
// absent when it cannot be started, when its output is not UTF-8, or when it
// fails without output (the user cancelled).
std::optional<std::string> run_zenity(const std::vector<std::string>& arguments);

// The answer's output turned into an answer (exposed for tests): absent for
// non-UTF-8 output or a failure without output, else trimmed.
std::optional<std::string> zenity_answer(std::string_view output, bool succeeded);

// Several paths from one answer: split at every "|", the pieces taken as they are.
std::vector<NativePath> split_zenity_paths(std::string_view answer);

}  // namespace vesk::picker
