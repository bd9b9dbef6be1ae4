#include "panel.hpp"

#include <sys/stat.h>

#include <utility>

#include <vesk/objc/foundation.hpp>
#include <vesk/objc/objc.hpp>

#include "completion_handler.hpp"
#include "system.hpp"
#include "vesk/jni/panic.hpp"

namespace vesk::picker::macos {
namespace {

using objc::msg;
using objc::NSInteger;
using objc::NSUInteger;
using objc::release;
using objc::retain;
using objc::selector;

// NSModalResponse
constexpr NSInteger NSModalResponseOK = 1;
// NSApplicationActivationPolicy
constexpr NSInteger NSApplicationActivationPolicyAccessory = 1;
constexpr NSInteger NSApplicationActivationPolicyProhibited = 2;

[[noreturn]] void fail(std::string text) { throw vesk::jni::NativePanic(std::move(text)); }

Class required_class(const char* name) {
  Class cls = objc::lookup_class(name);
  if (cls == Nil) fail(std::string("class ") + name + " not found");
  return cls;
}

// Objects this code made (one reference each), given back when it goes.
class Owned {
 public:
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    for (id object : objects_) release(object);
  }
  id keep(id object) {
    objects_.push_back(object);
    return object;
  }

 private:
  std::vector<id> objects_;
};

id make_string(Owned& owned, const std::string& text) {
  id string = objc::new_string_from_utf8(text);
  if (string == nullptr) fail("NSString initWithBytes:length:encoding: gave nil");
  return owned.keep(string);
}

void send_flag(id panel, const char* name, bool value) {
  msg<void>(panel, selector(name), static_cast<BOOL>(value ? YES : NO));
}

// The settings of the panel, in this order, by operation.
void apply_settings(id panel, PanelOperation operation, const DialogRequest& request) {
  Owned owned;
  if (operation != PanelOperation::Folder) {
    std::vector<id> types;
    for (const DialogFilter& filter : request.filters) {
      for (const std::string& extension : filter.extensions) types.push_back(make_string(owned, extension));
    }
    // An empty array would make the panel raise: no filter is no types.
    if (!types.empty()) {
      id array = msg<id>(required_class("NSArray"), selector("alloc"));
      array = msg<id>(array, selector("initWithObjects:count:"), static_cast<const id*>(types.data()),
                      static_cast<NSUInteger>(types.size()));
      if (array == nullptr) fail("NSArray initWithObjects:count: gave nil");
      owned.keep(array);
      msg<void>(panel, selector("setAllowedFileTypes:"), array);
    }
  }
  if (request.starting_directory) {
    id path = make_string(owned, directory_url_path(*request.starting_directory, request.file_name));
    id url = msg<id>(required_class("NSURL"), selector("fileURLWithPath:isDirectory:"), path, static_cast<BOOL>(YES));
    if (url == nullptr) fail("NSURL fileURLWithPath:isDirectory: gave nil");
    msg<void>(panel, selector("setDirectoryURL:"), url);
  }
  if ((operation == PanelOperation::Open || operation == PanelOperation::Save) && request.file_name) {
    msg<void>(panel, selector("setNameFieldStringValue:"), make_string(owned, *request.file_name));
  }
  if (request.title) {
    msg<void>(panel, selector("setMessage:"), make_string(owned, *request.title));
  }
  if (operation == PanelOperation::Folder) send_flag(panel, "setCanCreateDirectories:", true);
  if (operation != PanelOperation::Save) {
    send_flag(panel, "setCanChooseDirectories:", operation == PanelOperation::Folder);
    send_flag(panel, "setCanChooseFiles:", operation != PanelOperation::Folder);
  }
  if (operation == PanelOperation::OpenMultiple) send_flag(panel, "setAllowsMultipleSelection:", true);
}

// What one run holds, given back whatever the outcome: the panel and the
// parent window are released, the remembered key window is made key again
// and the activation policy read at the start is set again.
class PanelSession {
 public:
  explicit PanelSession(id panel) : panel_(panel) {}
  PanelSession(const PanelSession&) = delete;
  PanelSession& operator=(const PanelSession&) = delete;
  ~PanelSession() {
    release(panel_);
    if (parent_window_ != nullptr) release(parent_window_);
    if (key_window_ != nullptr) {
      msg<void>(key_window_, selector("makeKeyAndOrderFront:"), static_cast<id>(nullptr));
      release(key_window_);
    }
    if (policy_) (void)msg<BOOL>(application_, selector("setActivationPolicy:"), *policy_);
  }

  void set_policy(id application, NSInteger policy) {
    application_ = application;
    policy_ = policy;
  }
  void set_key_window(id window) { key_window_ = retain(window); }
  void set_parent_window(id window) { parent_window_ = retain(window); }

 private:
  id panel_;
  id application_ = nullptr;
  std::optional<NSInteger> policy_;
  id key_window_ = nullptr;
  id parent_window_ = nullptr;
};

std::optional<NativePath> path_of(id url) {
  id path = msg<id>(url, selector("path"));
  const char* bytes = msg<const char*>(path, selector("UTF8String"));
  if (bytes == nullptr) return std::nullopt;
  return NativePath(bytes);
}

std::vector<NativePath> chosen_paths(id panel, PanelOperation operation) {
  std::vector<NativePath> paths;
  if (operation == PanelOperation::OpenMultiple) {
    id urls = msg<id>(panel, selector("URLs"));
    const auto count = msg<NSUInteger>(urls, selector("count"));
    paths.reserve(count);
    for (NSUInteger i = 0; i < count; ++i) {
      if (auto path = path_of(msg<id>(urls, selector("objectAtIndex:"), i))) paths.push_back(std::move(*path));
    }
  } else if (auto path = path_of(msg<id>(panel, selector("URL")))) {
    paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace

NativePath directory_url_path(const NativePath& starting_directory, const std::optional<std::string>& file_name) {
  struct stat info {};
  const bool existing_directory = stat(starting_directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!file_name || !existing_directory) return starting_directory;
  if (!file_name->empty() && file_name->front() == '/') return *file_name;
  NativePath path = starting_directory;
  if (path.empty() || path.back() != '/') path += '/';
  return path + *file_name;
}

std::optional<std::vector<NativePath>> run_panel(PanelOperation operation, const DialogRequest& request) {
  Class application_class = required_class("NSApplication");
  id panel = operation == PanelOperation::Save
                 ? msg<id>(required_class("NSSavePanel"), selector("savePanel"))
                 : msg<id>(required_class("NSOpenPanel"), selector("openPanel"));
  if (panel == nullptr) fail("the open or save panel could not be made");
  PanelSession session(retain(panel));

  apply_settings(panel, operation, request);

  id application = msg<id>(application_class, selector("sharedApplication"));
  if (application == nullptr) fail("NSApplication sharedApplication gave nil");
  const auto policy = msg<NSInteger>(application, selector("activationPolicy"));
  session.set_policy(application, policy);
  if (policy == NSApplicationActivationPolicyProhibited) {
    (void)msg<BOOL>(application, selector("setActivationPolicy:"), NSApplicationActivationPolicyAccessory);
  }
  if (id key_window = msg<id>(application, selector("keyWindow")); key_window != nullptr) {
    session.set_key_window(key_window);
  }
  msg<void>(panel, selector("setLevel:"), static_cast<NSInteger>(CGShieldingWindowLevel()));

  id parent_window = nullptr;
  if (request.parent) {
    id view = static_cast<id>(request.parent->window.ns_view);
    parent_window = msg<id>(view, selector("window"));
    if (parent_window == nullptr) fail(kViewOutsideWindow);
    session.set_parent_window(parent_window);
  }

  if (parent_window != nullptr) {
    msg<void>(panel, selector("beginSheetModalForWindow:completionHandler:"), parent_window,
              ignore_modal_response_handler());
  }
  const auto response = msg<NSInteger>(panel, selector("runModal"));
  if (response != NSModalResponseOK) return std::nullopt;
  return chosen_paths(panel, operation);
}

}  // namespace vesk::picker::macos
