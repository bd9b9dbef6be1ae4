// File-chooser requests to the XDG desktop portal over the D-Bus session bus.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialog_request.hpp"
#include "operation.hpp"

namespace vesk::picker {

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";
inline constexpr const char* kFileChooserInterface = "org.freedesktop.portal.FileChooser";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kHandleTokenPrefix = "veskp_";

// The portal's answer to one request.
struct PortalAnswer {
  std::uint32_t response = 2;     // 0 success, 1 cancelled, 2 ended otherwise
  std::vector<std::string> uris;  // the results' "uris" (success only)
};

// Runs one request on the calling thread until the portal answers. Absent when
// the request failed before an answer (no bus, no portal, an error reply).
// Throws vesk::jni::NativePanic when the starting directory holds a zero byte.
std::optional<PortalAnswer> portal_file_chooser(DialogOperation operation, const DialogRequest& request);

// The pieces of a request, exposed for tests.

// "" without a parent, else "x11:0x" and the window id in lower-case hex.
std::string portal_parent_identifier(const std::optional<ParentWindow>& parent);

// The fixed prefix and 10 characters from [A-Za-z0-9] drawn from the kernel's
// cryptographically secure generator.
std::string make_handle_token();

// The object path on which the portal will answer a request made by the
// connection `unique_name` with `token`.
std::string request_object_path(std::string_view unique_name, std::string_view token);

// The options dictionary (a{sv}) of a request; a new full reference.
// Throws vesk::jni::NativePanic when the starting directory holds a zero byte.
GVariant* portal_options(DialogOperation operation, const DialogRequest& request, const std::string& token);

// A local path for a "file:" URI naming a local file; absent for anything else.
std::optional<NativePath> path_from_file_uri(const char* uri);

}  // namespace vesk::picker
