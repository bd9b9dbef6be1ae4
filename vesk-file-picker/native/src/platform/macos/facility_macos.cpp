// The file-dialog facility on macOS: an NSOpenPanel or NSSavePanel, run on
// the main thread. A call on another thread hands the panel to the main queue
// and waits for it; in a process whose application runs no event loop it
// shows nothing and fails instead.
#include "facility.hpp"

#include <utility>

#include <vesk/objc/foundation.hpp>
#include <vesk/objc/objc.hpp>

#include "panel.hpp"
#include "system.hpp"
#include "vesk/jni/panic.hpp"

namespace vesk::picker {
namespace {

using macos::PanelOperation;
using vesk::jni::NativePanic;

// The panel work handed to the main queue, with a slot for its result and
// for a failure, which is carried back to the calling thread.
struct MainQueueWork {
  PanelOperation operation;
  const DialogRequest* request;
  std::optional<std::vector<NativePath>> result;
  std::optional<NativePanic> failure;
};

void run_panel_on_main(void* context) noexcept {
  auto* work = static_cast<MainQueueWork*>(context);
  // What the panel work autoreleases belongs to the main thread: a pool of
  // its own gives it back when the work is done.
  const objc::AutoreleasePool pool;
  try {
    work->result = macos::run_panel(work->operation, *work->request);
  } catch (const NativePanic& panic) {
    work->failure = panic;
  }
}

bool application_is_running() {
  Class cls = objc::lookup_class("NSApplication");
  if (cls == Nil) throw NativePanic("class NSApplication not found");
  id application = objc::msg<id>(cls, objc::selector("sharedApplication"));
  if (application == nullptr) throw NativePanic("NSApplication sharedApplication gave nil");
  return objc::msg<BOOL>(application, objc::selector("isRunning")) != NO;
}

std::optional<std::vector<NativePath>> run_operation(PanelOperation operation, const DialogRequest& request) {
  const objc::AutoreleasePool pool;
  if (pthread_main_np() != 0) return macos::run_panel(operation, request);
  if (!application_is_running()) throw NativePanic(macos::kOffMainThreadWithoutEventLoop);
  MainQueueWork work{operation, &request, std::nullopt, std::nullopt};
  dispatch_sync_f(dispatch_get_main_queue(), &work, &run_panel_on_main);
  if (work.failure) throw std::move(*work.failure);
  return std::move(work.result);
}

std::optional<NativePath> single_path(std::optional<std::vector<NativePath>> paths) {
  if (!paths || paths->empty()) return std::nullopt;
  return std::move(paths->front());
}

}  // namespace

std::optional<NativePath> run_open_dialog(DialogRequest request) {
  return single_path(run_operation(PanelOperation::Open, request));
}

std::optional<std::vector<NativePath>> run_open_multiple_dialog(DialogRequest request) {
  return run_operation(PanelOperation::OpenMultiple, request);
}

std::optional<NativePath> run_folder_dialog(DialogRequest request) {
  return single_path(run_operation(PanelOperation::Folder, request));
}

std::optional<NativePath> run_save_dialog(DialogRequest request) {
  return single_path(run_operation(PanelOperation::Save, request));
}

}  // namespace vesk::picker
