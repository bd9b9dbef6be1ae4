// AppKit and Foundation stand-in for running macOS code on Linux in tests.
//
// install() registers, with GCC's Objective-C runtime, small classes named
// after the AppKit and Foundation classes that the macOS code of both
// libraries messages: NSObject (root: alloc, init, retain, release),
// NSAutoreleasePool, NSApplication, NSWindow, NSView, NSEvent,
// NSSharingServicePicker, NSSharingService, NSSavePanel, NSOpenPanel,
// NSString, NSURL and NSArray. Every message they receive is logged; retain
// counts are kept so that tests can check that every reference is given back.
// Objects that Cocoa hands out autoreleased go to the innermost
// NSAutoreleasePool of the calling thread, or, when the thread has none, to a
// list that only drain_autoreleased() releases. A message that no class
// implements ends the process with the class and selector named.
#pragma once

#include <objc/runtime.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vesk::standin {

struct Point {
    double x;
    double y;
};

struct Size {
    double width;
    double height;
};

struct Rect {
    Point origin;
    Size size;
};

// Registers the classes (once per process) and resets the stand-in.
void install();

// Clears the log, the recorded pickers and waits, and sets every setting
// back to its default. Objects stay as they are.
void reset();

// --- Message log ------------------------------------------------------------
// Each entry is "<class> <+|-><selector>", e.g. "NSWindow -contentView".
std::vector<std::string> messages();
// The log without retain and release.
std::vector<std::string> messages_without_retain_release();

// --- Objects ------------------------------------------------------------------
// A window at `origin` (screen coordinates) whose content view (unless
// `with_content_view` is false) sits at `view_origin` in the window and has
// `bounds`. The window and its view each hold one reference owned by the test.
id make_window(Point origin, Point view_origin, Rect bounds, bool with_content_view = true);
id content_view(id window);
// Gives back the test's reference to a window made above (and its view).
void release_window(id window);

void set_key_window(id window); // nil: no key window
void set_mouse_location(Point screen_point);

long retain_count(id object); // 0 once freed
std::size_t live_objects(const char* class_name);
// Releases every object handed out autoreleased outside any pool so far.
void drain_autoreleased();
// How many objects were handed out autoreleased outside any pool and are
// still waiting for drain_autoreleased().
std::size_t unpooled_autoreleased();

// --- Application -----------------------------------------------------------------
// isRunning (default NO) and activationPolicy (default 0, regular).
void set_application_running(bool running);
void set_activation_policy(long policy);
// The arguments of setActivationPolicy:, in order.
std::vector<long> activation_policy_changes();
// The receivers of makeKeyAndOrderFront:, in order.
std::vector<id> windows_made_key();
// The window's content view leaves it: the view's -window answers nil.
void detach_content_view(id window);

// --- Main thread ------------------------------------------------------------------
// What pthread_main_np answers: nullopt (the default) for the truth (the
// thread whose id is the process id), or a fixed answer for every thread.
void set_main_thread(std::optional<bool> answer);

// --- Open and save panels ---------------------------------------------------------
// CGShieldingWindowLevel() of the stand-in.
inline constexpr std::int32_t shielding_window_level = 2147483628;

// How every panel's runModal answers, and the file paths behind URL (the
// first) and URLs (all, in order). Default: 0 (cancel), no paths.
void set_panel_answer(long response, std::vector<std::string> paths = {});

struct PanelRecord {
    std::string cls; // "NSOpenPanel" or "NSSavePanel"
    // The settings in the order sent, e.g. "setMessage: Title",
    // "setAllowedFileTypes: png jpg", "setDirectoryURL: /tmp (directory)",
    // "setCanChooseFiles: YES".
    std::vector<std::string> settings;
    std::optional<long> level;         // setLevel:
    id sheet_window = nullptr;         // beginSheetModalForWindow:completionHandler:
    const void* completion_handler = nullptr;
    std::optional<long> handler_called_with; // the handler's invoke, when the modal run ended
    bool ran_modal = false;
};
std::vector<PanelRecord> panels();

// --- Share picker --------------------------------------------------------------
struct Item {
    std::string kind; // "string", "url" or "file"
    std::string text; // the string, the URL string or the file path
    bool operator==(const Item&) const = default;
};

struct PickerRecord {
    std::vector<Item> items; // the items of initWithItems:, in order
    id delegate = nullptr;   // from setDelegate:
    bool shown = false;
    Rect rect{};             // showRelativeToRect:ofView:preferredEdge:
    id view = nullptr;
    unsigned long edge = 0;
};

enum class PickerAnswer { none, choose_service, dismiss };
// How every picker answers from inside showRelativeToRect:ofView:preferredEdge:.
void set_picker_answer(PickerAnswer answer);

std::vector<PickerRecord> pickers();

// Sends sharingServicePicker:didChooseSharingService: to `delegate` with a
// service object (choose) or nil (dismiss), through the runtime.
void answer(id delegate, bool choose);

// --- Main queue ------------------------------------------------------------------
// Runs the work submitted to the main queue, in order, on this thread, until
// the queue is empty; returns how many were run.
std::size_t run_main_queue();
std::size_t pending_main_work();
std::size_t submitted_main_work(); // ever submitted since reset()
// Waits until at least `count` pieces of work are pending; false on time-out.
bool wait_for_main_work(std::size_t count, std::chrono::milliseconds timeout);

// --- Timed waits --------------------------------------------------------------------
// Real waiting time = requested time x scale (default 1).
void set_time_scale(double scale);
// The next `count` timed waits return 0 at once, as spurious wake-ups.
void set_spurious_wakeups(int count);
// The relative times that pthread_cond_timedwait_relative_np was asked for.
std::vector<timespec> timed_waits();
// Waits until at least `count` timed waits have begun; false on time-out.
bool wait_for_timed_waits(std::size_t count, std::chrono::milliseconds timeout);

} // namespace vesk::standin
