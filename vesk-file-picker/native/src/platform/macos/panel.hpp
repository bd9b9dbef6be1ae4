// One open or save panel, made, run and released on the main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dialog_request.hpp"

namespace vesk::picker::macos {

// The four operations of the facility, as the panel tells them apart.
enum class PanelOperation { Open, OpenMultiple, Folder, Save };

// The texts of the facility's internal failures.
inline constexpr const char* kOffMainThreadWithoutEventLoop =
    "The process runs without a windowed environment, in which a dialog cannot be spawned "
    "from a thread other than the main thread";
inline constexpr const char* kViewOutsideWindow = "NSView to be inside a NSWindow";

// The path that setDirectoryURL: receives: the starting directory, with the
// file name appended as a last component when there is one and the directory
// exists (a file name beginning with "/" replaces the directory).
NativePath directory_url_path(const NativePath& starting_directory, const std::optional<std::string>& file_name);

// Makes, sets up and runs the panel for `operation` on the calling thread,
// which must be the main thread, and gives the chosen paths (one, or several
// for OpenMultiple) when the user confirms, nothing otherwise. Whatever the
// answer, the panel and the parent window are released, the key window is
// made key again and the activation policy is set back afterwards. Throws
// vesk::jni::NativePanic when the parent's content view is no longer inside a
// window, or when AppKit lacks a class or answers nil where an object is due.
std::optional<std::vector<NativePath>> run_panel(PanelOperation operation, const DialogRequest& request);

}  // namespace vesk::picker::macos
