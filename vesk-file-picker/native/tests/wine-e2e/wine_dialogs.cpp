// The file dialogs of vesk_filepicker_native.dll as a user meets them, under
// Wine: the library is loaded with LoadLibraryW, its native methods are found
// with GetProcAddress and called through the JNI layer's fake JNIEnv, and the
// real common item dialogs are answered from outside by run-wine-dialogs.sh.
//
// usage: filepicker_wine_dialogs LIBRARY FOLDER [CASE]
//   LIBRARY  the DLL (a Unix path: Wine's drive Z: is the Unix root)
//   FOLDER   a folder holding the files the cases choose (Unix path; see
//            run-wine-dialogs.sh for what it contains)
//   CASE     run only the cases whose name contains this text
//
// Output, one line each, UTF-8:
//   drive<TAB>title<TAB>action<TAB>screenshot<TAB>owner<TAB>text
//                          before each dialog: how to answer it, and the
//                          title of the window that must own it (or "-")
//   ok <case> / FAIL <case>: <what>                       after it
// Exit status 0 when every case passed.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <jni.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../windows/picker_exports.hpp"
#include "fake_jni_env.hpp"

namespace {

using vesk::jni::testing::FakeJni;

using Bridge = vesk::picker::testing::PickerExports;

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// A Unix path as Windows programs see it under Wine: on drive Z:.
std::wstring windows_path(std::wstring unix_path) {
  for (wchar_t& c : unix_path) {
    if (c == L'/') c = L'\\';
  }
  return L"Z:" + unix_path;
}

void line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

constexpr const wchar_t* kAppWindowTitle = L"Vesk application window";

// A top-level window of the program, standing in for the host's window: its
// HWND is what the host passes as a dialog's parent.
class AppWindow {
 public:
  AppWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = L"VeskApplicationWindow";
    RegisterClassW(&window_class);
    hwnd_ = CreateWindowExW(0, window_class.lpszClassName, kAppWindowTitle, WS_OVERLAPPEDWINDOW,
                            40, 40, 1200, 940, nullptr, nullptr, window_class.hInstance, nullptr);
    if (hwnd_ != nullptr) {
      ShowWindow(hwnd_, SW_SHOWNORMAL);
      UpdateWindow(hwnd_);
    }
  }
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }
  HWND hwnd() const noexcept { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// Runs beside one blocking show call: finds the dialog by its title, notes its
// owner, and ends the whole program when the dialog is still open after the
// time limit (a prompt nobody answers would otherwise block it for good).
class DialogWatch {
 public:
  DialogWatch(std::wstring title, std::string case_name, std::chrono::seconds limit)
      : title_(std::move(title)), case_name_(std::move(case_name)), limit_(limit), thread_([this] { run(); }) {}
  DialogWatch(const DialogWatch&) = delete;
  DialogWatch& operator=(const DialogWatch&) = delete;
  ~DialogWatch() {
    done_ = true;
    thread_.join();
  }
  // After the show call: whether the dialog was seen, and its owner then.
  bool seen() const noexcept { return seen_; }
  HWND owner() const noexcept { return owner_; }

 private:
  void run() {
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    while (!done_) {
      if (!seen_) {
        if (HWND dialog = FindWindowW(nullptr, title_.c_str()); dialog != nullptr) {
          owner_ = GetWindow(dialog, GW_OWNER);
          seen_ = true;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        line("FAIL " + case_name_ + ": the dialog was still open after " + std::to_string(limit_.count()) + " s");
        TerminateProcess(GetCurrentProcess(), 3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const std::wstring title_;
  const std::string case_name_;
  const std::chrono::seconds limit_;
  std::atomic<bool> done_{false};
  std::atomic<bool> seen_{false};
  std::atomic<HWND> owner_{nullptr};
  std::thread thread_;
};

enum class Kind { Open, OpenSeveral, Directory, Save };

// The window value a case passes as the dialog's parent: none (0), the
// application window, a window that was destroyed before the call, or a
// number that never was a window. Only the application window may own the
// dialog; for the others the dialog is shown without an owner.
enum class Parent { None, AppWindow, Destroyed, NeverAWindow };

struct Case {
  const char* name;
  Kind kind;
  const wchar_t* title;
  // The dialog window's title: the requested one, except for folder dialogs,
  // which Wine titles "Select Folder" whatever the title set before
  // SetOptions(FOS_PICKFOLDERS) (Windows keeps the requested title).
  const wchar_t* window_title;
  const wchar_t* folder;                // starting directory, under the fixture folder
  std::vector<const char*> extensions;  // open: the extensions (none: a null array)
  const char* file_name;                // save: the suggested name
  Parent parent;
  // How run-wine-dialogs.sh answers: "name TEXT" types TEXT into the name box,
  // "accept" takes what the dialog shows, "escape" cancels.
  const char* action;
  const wchar_t* text;
  const char* screenshot;  // file name, or "-" for none
  // The chosen paths, under the fixture folder; empty: the call must give the
  // absent result (an empty array, or null).
  std::vector<const wchar_t*> expected;
  // The starting folder written with "/" throughout, as Java code often has it.
  bool forward_slashes = false;
};

constexpr const wchar_t* kFolderTitle = L"Select Folder";

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"open one file", Kind::Open, L"Vesk open one", L"Vesk open one", L"", {"txt", "png"}, nullptr, Parent::None,
       "name", L"b.png", "wine-open.png", {L"b.png"}},
      // Names with a space and a non-ASCII letter, typed in quotes as a user
      // picks several files; no extensions: the "All Files" filter.
      {"open several files", Kind::OpenSeveral, L"Vesk open several", L"Vesk open several", L"\\several", {}, nullptr,
       Parent::None, "name", L"\"a b.txt\" \"caf\u00e9.txt\"", "wine-open-several.png",
       {L"several\\a b.txt", L"several\\caf\u00e9.txt"}},
      {"choose a folder, owned by the parent window", Kind::Directory, L"Vesk choose folder", kFolderTitle, L"", {},
       nullptr, Parent::AppWindow, "name", L"several", "wine-directory.png", {L"several"}},
      // The suggested name in the starting folder, as it stands.
      {"save the suggested name, owned by the parent window", Kind::Save, L"Vesk save", L"Vesk save", L"",
       {"txt"}, "notes.txt", Parent::AppWindow, "accept", L"", "wine-save.png", {L"notes.txt"}},
      // A typed name without extension gets the default extension.
      {"save a typed name", Kind::Save, L"Vesk save typed", L"Vesk save typed", L"", {"txt"}, "notes.txt",
       Parent::None, "name", L"r\u00e9sum\u00e9", "-", {L"r\u00e9sum\u00e9.txt"}},
      // A bare name lands in the starting folder, which the dialog must have
      // taken from "Z:/.../several" (elsewhere the name would land elsewhere).
      {"save a typed name into a starting folder written with forward slashes", Kind::Save, L"Vesk save slashes",
       L"Vesk save slashes", L"\\several", {"txt"}, "notes.txt", Parent::None, "name", L"slashes", "-",
       {L"several\\slashes.txt"}, true},
      // A parent that is no window (any more) must not keep the dialog away.
      {"open one file, the parent window destroyed before", Kind::Open, L"Vesk open, parent gone",
       L"Vesk open, parent gone", L"", {"txt"}, nullptr, Parent::Destroyed, "name", L"a.txt",
       "wine-open-parent-gone.png", {L"a.txt"}},
      {"save a typed name, the parent never a window", Kind::Save, L"Vesk save, no such parent",
       L"Vesk save, no such parent", L"", {"txt"}, "notes.txt", Parent::NeverAWindow, "name", L"orphan", "-",
       {L"orphan.txt"}},
      {"cancel an open dialog", Kind::OpenSeveral, L"Vesk cancel open", L"Vesk cancel open", L"", {"txt"}, nullptr,
       Parent::None, "escape", L"", "-", {}},
      {"cancel a folder dialog", Kind::Directory, L"Vesk cancel folder", kFolderTitle, L"", {}, nullptr,
       Parent::AppWindow, "escape", L"", "-", {}},
      {"cancel a save dialog", Kind::Save, L"Vesk cancel save", L"Vesk cancel save", L"", {"txt"}, "notes.txt",
       Parent::None, "escape", L"", "-", {}},
  };
  return table;
}

// The windows behind the Parent values.
struct ParentWindows {
  HWND app;        // a live top-level window
  HWND destroyed;  // a window made and destroyed before any case runs
};

// A window value that names no window (checked before the cases run).
const HWND kNeverAWindow = reinterpret_cast<HWND>(static_cast<std::intptr_t>(0x12345));

// A top-level window made and destroyed at once: its handle names no window
// any more.
HWND destroyed_window() {
  const HWND window = CreateWindowExW(0, L"STATIC", L"Vesk destroyed window", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) DestroyWindow(window);
  return window;
}

HWND parent_hwnd(Parent parent, const ParentWindows& windows) {
  switch (parent) {
    case Parent::None: return nullptr;
    case Parent::AppWindow: return windows.app;
    case Parent::Destroyed: return windows.destroyed;
    case Parent::NeverAWindow: return kNeverAWindow;
  }
  return nullptr;
}

// One case: create, show while run-wine-dialogs.sh answers, check, destroy.
// Returns the failure, or an empty text.
std::string run_case(const Bridge& bridge, const Case& c, const std::wstring& folder, const ParentWindows& windows) {
  FakeJni jni;
  JNIEnv* env = jni.env();
  jobject receiver = jni.object("com/tarnovel/vesk/picker/platform/NativeFilePickerBridge");
  const jstring title = jni.string(utf8(c.title));
  std::wstring start_folder = folder + c.folder;
  if (c.forward_slashes) {
    for (wchar_t& ch : start_folder) {
      if (ch == L'\\') ch = L'/';
    }
  }
  const jstring start = jni.string(utf8(start_folder));
  const HWND parent = parent_hwnd(c.parent, windows);
  const jlong parent_window = static_cast<jlong>(reinterpret_cast<std::intptr_t>(parent));

  jlong handle = 0;
  switch (c.kind) {
    case Kind::Open:
    case Kind::OpenSeveral: {
      jobjectArray extensions = nullptr;
      if (!c.extensions.empty()) {
        std::vector<jobject> elements;
        for (const char* e : c.extensions) elements.push_back(jni.string(e));
        extensions = jni.array(elements);
      }
      handle = bridge.create_file(env, receiver, title, start, extensions,
                                  c.kind == Kind::OpenSeveral ? JNI_TRUE : JNI_FALSE, parent_window);
      break;
    }
    case Kind::Directory:
      handle = bridge.create_directory(env, receiver, title, start, parent_window);
      break;
    case Kind::Save:
      handle = bridge.create_save(env, receiver, title, start, jni.string(c.file_name),
                                  jni.string(c.extensions.front()), parent_window);
      break;
  }
  if (handle == 0) return "the create call returned no handle";

  line(std::string("drive\t") + utf8(c.window_title) + "\t" + c.action + "\t" + c.screenshot + "\t" +
       (c.parent == Parent::AppWindow ? utf8(kAppWindowTitle) : "-") + "\t" + utf8(c.text));

  std::vector<std::string> chosen;
  bool absent = false;
  bool seen = false;
  HWND owner = nullptr;
  {
    const DialogWatch watch(c.window_title, c.name, std::chrono::seconds(30));
    switch (c.kind) {
      case Kind::Open:
      case Kind::OpenSeveral: {
        jobjectArray result = bridge.show_file(env, receiver, handle);
        if (result == nullptr) {
          absent = true;  // never right for showFileDialog: reported below
        } else {
          for (jobject s : jni.elements(result)) chosen.push_back(s == nullptr ? "<null element>" : jni.string_bytes(s));
        }
        break;
      }
      case Kind::Directory:
      case Kind::Save: {
        jstring result = (c.kind == Kind::Directory ? bridge.show_directory : bridge.show_save)(env, receiver, handle);
        if (result == nullptr) {
          absent = true;
        } else {
          chosen.push_back(jni.string_bytes(result));
        }
        break;
      }
    }
    seen = watch.seen();
    owner = watch.owner();
  }
  bridge.destroy(env, receiver, handle);

  std::string failures;
  auto fail = [&failures](const std::string& what) { failures += (failures.empty() ? "" : "; ") + what; };
  if (!jni.thrown.empty()) fail("a Java exception was thrown: " + jni.thrown.front());
  if (!seen) fail("no window titled as the dialog was seen");
  const HWND expected_owner = c.parent == Parent::AppWindow ? windows.app : nullptr;
  if (seen && owner != expected_owner) {
    char text[96];
    std::snprintf(text, sizeof text, "the dialog's owner is %p, not %p", static_cast<void*>(owner),
                  static_cast<void*>(expected_owner));
    fail(text);
  }
  const bool is_file = c.kind == Kind::Open || c.kind == Kind::OpenSeveral;
  if (is_file && absent) fail("showFileDialog returned null");
  if (!c.expected.empty()) {
    std::multiset<std::string> want;
    for (const wchar_t* name : c.expected) want.insert(utf8(folder + L"\\" + name));
    const std::multiset<std::string> got(chosen.begin(), chosen.end());
    if (got != want) {
      std::string text = "chose [";
      for (const std::string& p : chosen) text += (text.back() == '[' ? "" : ", ") + p;
      text += "], expected [";
      for (const std::string& p : want) text += (text.back() == '[' ? "" : ", ") + p;
      fail(text + "]");
    }
  } else if (!chosen.empty()) {
    fail("something came back for a cancelled dialog: " + chosen.front());
  }
  return failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // msvcrt's standard output translates "\n" otherwise.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 3 && argc != 4) {
    line("usage: filepicker_wine_dialogs LIBRARY FOLDER [CASE]");
    return 2;
  }
  const std::wstring library_path = windows_path(argv[1]);
  const std::wstring folder = windows_path(argv[2]);
  const std::string only = argc == 4 ? utf8(argv[3]) : std::string();

  HMODULE library = LoadLibraryW(library_path.c_str());
  if (library == nullptr) {
    line("FAIL load: LoadLibraryW(" + utf8(library_path) + ") failed with error " + std::to_string(GetLastError()));
    return 1;
  }
  Bridge bridge;
  if (const std::string missing = find_picker_exports(library, bridge); !missing.empty()) {
    line("FAIL load: " + missing + " is not exported");
    return 1;
  }

  const AppWindow app;
  if (app.hwnd() == nullptr) {
    line("FAIL setup: the application window could not be made (error " + std::to_string(GetLastError()) + ")");
    return 1;
  }
  const ParentWindows windows{app.hwnd(), destroyed_window()};
  if (windows.destroyed == nullptr || IsWindow(windows.destroyed) || IsWindow(kNeverAWindow)) {
    line("FAIL setup: no destroyed window, or a window value that names a window");
    return 1;
  }

  int failed = 0;
  int ran = 0;
  for (const Case& c : cases()) {
    if (std::string(c.name).find(only) == std::string::npos) continue;
    ++ran;
    const std::string failure = run_case(bridge, c, folder, windows);
    if (failure.empty()) {
      line(std::string("ok ") + c.name);
    } else {
      line(std::string("FAIL ") + c.name + ": " + failure);
      ++failed;
    }
  }
  line(std::to_string(ran - failed) + " of " + std::to_string(ran) + " cases passed");
  FreeLibrary(library);
  return failed == 0 && ran > 0 ? 0 : 1;
}
