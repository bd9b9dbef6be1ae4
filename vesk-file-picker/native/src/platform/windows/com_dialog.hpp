// The common item dialogs behind the facility's four operations on Windows.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialog_request.hpp"

namespace vesk::picker {

enum class DialogOperation { Open, OpenMultiple, Folder, Save };

// Makes the dialog object of class `clsid` with the interface `iid` (a
// CoCreateInstance of an in-process server). Tests put their own in its place.
using CreateDialogObject = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);

HRESULT create_dialog_object(REFCLSID clsid, REFIID iid, void** object);

// The text that names a starting folder to the shell: every "/" becomes "\",
// a leading long-path prefix "\\?\" goes, and "\\?\UNC\server\share" becomes
// "\\server\share". The shell parses neither forward slashes nor the prefix.
std::u16string folder_parsing_name(std::u16string_view directory);

// Shows one dialog on the calling thread, in a single-threaded apartment for
// the length of the call, owned by the request's parent window while that is
// a window (without an owner otherwise). Every path has one element except
// for OpenMultiple.
// Absent when the thread is in another kind of apartment, when the user
// cancels and when any call fails.
std::optional<std::vector<NativePath>> run_com_dialog(DialogOperation operation, const DialogRequest& request,
                                                      CreateDialogObject create = create_dialog_object);

}  // namespace vesk::picker
