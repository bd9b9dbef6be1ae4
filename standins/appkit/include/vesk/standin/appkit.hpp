// AppKit and Foundation stand-in for running macOS code on Linux in tests.
//
// install() registers, with GCC's Objective-C runtime, small classes named
// after the AppKit and Foundation classes that the share code messages:
// NSObject (root: alloc, init, retain, release), NSApplication, NSWindow,
// NSView, NSEvent, NSSharingServicePicker, NSSharingService, NSString, NSURL
// and NSArray. Every message they receive is logged; retain counts are kept
// so that tests can check that every reference is given back; objects that
// Cocoa hands out autoreleased are kept in a pool that drain_autoreleased()
// releases. A message that no class implements ends the process with the
// class and selector named.
#pragma once

#include <objc/runtime.h>

#include <chrono>
#include <cstddef>
#include <ctime>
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
// Releases every object handed out autoreleased so far.
void drain_autoreleased();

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
