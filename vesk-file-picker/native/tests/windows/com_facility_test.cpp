// The COM facility under Wine. The dialog objects are Wine's own, made by
// CoCreateInstance; a recording wrapper around each one writes down every
// call that the facility makes and passes the settings on to the real object,
// while the test decides how the user answers (cancel, or a choice of shell
// items). One test lets Wine show its real dialog on an X display.
#include <windows.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "com_dialog.hpp"
#include "fake_jni_env.hpp"
#include "result_array.hpp"
#include "vesk/jni/strings.hpp"

namespace vesk::picker {
namespace {

using vesk::jni::testing::FakeJni;

// Converts a NUL-terminated wide string to UTF-8 in two passes. The first call, with a null
// buffer, returns the size including the terminator, so the string is sized n-1. The second call
// writes n bytes, the last one into the string's own terminator slot. A null pointer gives
// "(null)", so a recorded call still shows it. An empty or unconvertible input (n of 1 or less)
// gives an empty string.
std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Copies each wchar_t unit into a char16_t. On Windows both are 16-bit, so units map one to one,
// surrogates included.
std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// Asks the item for its file-system path. A null item or a failed GetDisplayName gives "(no
// path)". The returned buffer is COM-allocated, so it is freed with CoTaskMemFree once it has been
// copied.
std::string item_path(IShellItem* item) {
  PWSTR name = nullptr;
  if (item == nullptr || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) return "(no path)";
  std::string path = utf8(name);
  CoTaskMemFree(name);
  return path;
}

// --- What the user does, and what the facility called ----------------------

enum class Answer { Cancel, Choose, RealDialog };

// State of one run. The test fills the first three fields to steer the wrappers, and the wrappers
// fill the rest. The factory reaches it through g_session, and each wrapper and array through the
// reference it keeps.
struct Session {
  // When set, recording_factory writes down the create call and then refuses with
  // REGDB_E_CLASSNOTREG, so no wrapper is made.
  bool factory_fails = false;
  std::string failing_call;         // this call answers E_FAIL instead of reaching the dialog
  Answer answer = Answer::Cancel;
  std::vector<IShellItem*> chosen;  // the items the user chose (the session holds one reference each)
  std::vector<std::string> calls;   // the facility's calls, in order
  FILEOPENDIALOGOPTIONS reported_options = 0;  // what Wine's object answered to GetOptions
  FILEOPENDIALOGOPTIONS sent_options = 0;      // what the facility passed to SetOptions
  // Tests expect zero after every run; that proves the facility released each wrapper and array it
  // got.
  int live_objects = 0;             // wrappers and item arrays not yet released

  // Drops the session's own reference to each chosen item. Any ItemArray still alive holds its own
  // references, so the items outlive the session only through such an array.
  ~Session() {
    for (IShellItem* item : chosen) item->Release();
  }
};

// Read by recording_factory, whose signature has no room for a session. run_on_thread sets it only
// around the run_com_dialog call.
Session* g_session = nullptr;

// The reference counting and interface lookup of a COM object of the test's
// own that implements interface I.
template <class I>
class ComObject : public I {
 public:
  // Copying is deleted because refs_ counts the references to one object, and a copy would share
  // none of them.
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // On reaching zero it deletes through the virtual destructor, so the destructors of the wrappers
  // and arrays run. The count is returned from the local `left` because `this` may already be
  // gone.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected, so only derived classes construct one. refs_ starts at 1, and that first reference
  // belongs to whoever called new.
  ComObject() = default;
  // QueryInterface answering for IUnknown and the interfaces `iids`.
  HRESULT query(REFIID iid, void** out, std::initializer_list<IID> iids) {
    // An iid matches when it is IUnknown or any listed IID. A match gets `this` as I* plus an
    // AddRef; a miss gets a null *out and E_NOINTERFACE. One pointer serves every listed IID
    // because each of these COM interfaces derives from the next in a single chain.
    bool known = iid == IID_IUnknown;
    for (const IID& candidate : iids) known = known || iid == candidate;
    *out = known ? static_cast<I*>(this) : nullptr;
    if (!known) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

 private:
  // Atomic, so AddRef and Release calls from different threads cannot lose counts.
  std::atomic<ULONG> refs_{1};
};

// An IShellItem whose file-system name the test gives, or that has none.
class FakeItem final : public ComObject<IShellItem> {
 public:
  // With has_path false, GetDisplayName fails, which models an item that has no file-system name.
  // The path is held as UTF-16 units, so it can carry a lone surrogate.
  explicit FakeItem(std::u16string path, bool has_path = true) : path_(std::move(path)), has_path_(has_path) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query(iid, out, {IID_IShellItem});
  }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
  // Ignores the SIGDN kind and copies the path unit by unit into a CoTaskMemAlloc buffer that the
  // caller must free. An empty path still allocates one unit and returns an empty string with
  // S_OK. On any failure *name stays null.
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN, LPWSTR* name) override {
    *name = nullptr;
    if (!has_path_) return E_INVALIDARG;
    auto* text = static_cast<wchar_t*>(CoTaskMemAlloc((path_.size() + 1) * sizeof(wchar_t)));
    if (text == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < path_.size(); ++i) text[i] = static_cast<wchar_t>(path_[i]);
    text[path_.size()] = L'\0';
    *name = text;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }

 private:
  std::u16string path_;
  bool has_path_;
};

// The chosen items as the open dialog hands them over.
class ItemArray final : public ComObject<IShellItemArray> {
 public:
  // Copies the pointer list and AddRefs each item, so the array keeps its items alive even after
  // the session drops them. It counts itself in live_objects.
  ItemArray(Session& session, std::vector<IShellItem*> items) : session_(session), items_(std::move(items)) {
    ++session_.live_objects;
    for (IShellItem* item : items_) item->AddRef();
  }
  // Releases the references taken in the constructor and uncounts itself. An array the facility
  // never released would leave live_objects above zero.
  ~ItemArray() {
    for (IShellItem* item : items_) item->Release();
    --session_.live_objects;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return query(iid, out, {IID_IShellItemArray});
  }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPropertyStore(GETPROPERTYSTOREFLAGS, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPropertyDescriptionList(REFPROPERTYKEY, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAttributes(SIATTRIBFLAGS, SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    *count = static_cast<DWORD>(items_.size());
    return S_OK;
  }
  // An index at or past the count fails; with two items, index 2 gives E_INVALIDARG. On success
  // the caller gets its own reference and must release it.
  HRESULT STDMETHODCALLTYPE GetItemAt(DWORD index, IShellItem** item) override {
    if (index >= items_.size()) return E_INVALIDARG;
    *item = items_[index];
    (*item)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumItems(IEnumShellItems**) override { return E_NOTIMPL; }

 private:
  // The session must outlive the array. Sessions live in the test's frame, and run_on_thread joins
  // its thread before returning.
  Session& session_;
  std::vector<IShellItem*> items_;
};

// The Show call as the recorder writes it down.
std::string show_call(HWND owner) {
  // Writes the owner handle in hex, so a null owner reads "Show(0x0)". 64 bytes hold "Show(0x"
  // plus 16 hex digits and ")".
  char text[64];
  std::snprintf(text, sizeof text, "Show(0x%llx)",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(owner)));
  return text;
}

// Records each call of the facility and passes it on to Wine's dialog object.
template <class I>
class Recorder : public ComObject<I> {
 public:
  // Takes over the reference to Wine's object that create_dialog_object handed out, and counts
  // itself live.
  Recorder(Session& session, I* real) : session_(session), real_(real) { ++session_.live_objects; }
  // Runs when the facility drops its last reference. It releases Wine's object along with the
  // wrapper.
  virtual ~Recorder() {
    real_->Release();
    --session_.live_objects;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return this->query(iid, out, {IID_IModalWindow, IID_IFileDialog, __uuidof(I)});
  }

  // Records the call first; if failing_call is "Show", it ends there. Cancel returns
  // HRESULT_FROM_WIN32(ERROR_CANCELLED), the dialog's code for a user who cancels. Choose returns
  // S_OK without showing anything, so GetResult or GetResults then hand over session.chosen.
  // RealDialog forwards to Wine's Show, which blocks until the dialog is closed.
  HRESULT STDMETHODCALLTYPE Show(HWND owner) override {
    if (HRESULT hr = record(show_call(owner), "Show"); FAILED(hr)) return hr;
    switch (session_.answer) {
      case Answer::Cancel: return HRESULT_FROM_WIN32(ERROR_CANCELLED);
      case Answer::Choose: return S_OK;
      case Answer::RealDialog: return real_->Show(owner);
    }
    // Reached only with an answer value outside the three the enum names.
    return E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE SetFileTypes(UINT count, const COMDLG_FILTERSPEC* specs) override {
    std::string text = "SetFileTypes(";
    for (UINT i = 0; i < count; ++i) {
      text += (i ? ", " : "") + utf8(specs[i].pszName) + " = " + utf8(specs[i].pszSpec);
    }
    if (HRESULT hr = record(text + ")", "SetFileTypes"); FAILED(hr)) return hr;
    return real_->SetFileTypes(count, specs);
  }
  // Keeps the mask in sent_options for the test's check that no reported bit was dropped, then
  // forwards it.
  HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS options) override {
    char text[64];
    std::snprintf(text, sizeof text, "SetOptions(0x%lx)", static_cast<unsigned long>(options));
    if (HRESULT hr = record(text, "SetOptions"); FAILED(hr)) return hr;
    session_.sent_options = options;
    return real_->SetOptions(options);
  }
  // Answers with the options of Wine's object, and writes them down.
  HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* options) override {
    *options = 0;
    // When GetOptions is the failing call, this returns before reaching Wine. The entry then stays
    // the bare "GetOptions", which the failure test's prefix check expects.
    if (HRESULT hr = record("GetOptions", "GetOptions"); FAILED(hr)) return hr;
    const HRESULT hr = real_->GetOptions(options);
    char text[64];
    std::snprintf(text, sizeof text, " -> 0x%lx", static_cast<unsigned long>(*options));
    // Appends to the entry just pushed. The expected lists therefore read, for example,
    // "GetOptions -> 0x1808", and tests can compare the whole mask as text.
    session_.calls.back() += SUCCEEDED(hr) ? text : " failed";
    session_.reported_options = *options;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE SetFolder(IShellItem* folder) override {
    // Records the folder item's file-system path, which is the form the tests compare, whatever
    // spelling the request used.
    if (HRESULT hr = record("SetFolder(" + item_path(folder) + ")", "SetFolder"); FAILED(hr)) return hr;
    return real_->SetFolder(folder);
  }
  HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR name) override {
    if (HRESULT hr = record("SetFileName(" + utf8(name) + ")", "SetFileName"); FAILED(hr)) return hr;
    return real_->SetFileName(name);
  }
  HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR title) override {
    if (HRESULT hr = record("SetTitle(" + utf8(title) + ")", "SetTitle"); FAILED(hr)) return hr;
    return real_->SetTitle(title);
  }
  HRESULT STDMETHODCALLTYPE SetDefaultExtension(LPCWSTR extension) override {
    if (HRESULT hr = record("SetDefaultExtension(" + utf8(extension) + ")", "SetDefaultExtension"); FAILED(hr)) {
      return hr;
    }
    return real_->SetDefaultExtension(extension);
  }
  HRESULT STDMETHODCALLTYPE GetResult(IShellItem** item) override {
    *item = nullptr;
    // Never reaches Wine's object: the choice is the test's. It hands out a new reference to the
    // first chosen item. With nothing chosen it answers E_UNEXPECTED.
    if (HRESULT hr = record("GetResult", "GetResult"); FAILED(hr)) return hr;
    if (session_.chosen.empty()) return E_UNEXPECTED;
    *item = session_.chosen.front();
    (*item)->AddRef();
    return S_OK;
  }

  // Calls the facility never makes.
  HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT) override { return unexpected("SetFileTypeIndex"); }
  // Each of these is recorded as "unexpected <name>", so any such call shows up as a mismatch
  // against the expected call lists. Each answers E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT*) override { return unexpected("GetFileTypeIndex"); }
  HRESULT STDMETHODCALLTYPE Advise(IFileDialogEvents*, DWORD*) override { return unexpected("Advise"); }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return unexpected("Unadvise"); }
  HRESULT STDMETHODCALLTYPE SetDefaultFolder(IShellItem*) override { return unexpected("SetDefaultFolder"); }
  HRESULT STDMETHODCALLTYPE GetFolder(IShellItem**) override { return unexpected("GetFolder"); }
  HRESULT STDMETHODCALLTYPE GetCurrentSelection(IShellItem**) override { return unexpected("GetCurrentSelection"); }
  HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR*) override { return unexpected("GetFileName"); }
  HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR) override { return unexpected("SetOkButtonLabel"); }
  HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR) override { return unexpected("SetFileNameLabel"); }
  HRESULT STDMETHODCALLTYPE AddPlace(IShellItem*, FDAP) override { return unexpected("AddPlace"); }
  HRESULT STDMETHODCALLTYPE Close(HRESULT) override { return unexpected("Close"); }
  HRESULT STDMETHODCALLTYPE SetClientGuid(REFGUID) override { return unexpected("SetClientGuid"); }
  HRESULT STDMETHODCALLTYPE ClearClientData() override { return unexpected("ClearClientData"); }
  HRESULT STDMETHODCALLTYPE SetFilter(IShellItemFilter*) override { return unexpected("SetFilter"); }

 protected:
  // Appends the call text, then fails with E_FAIL only when the short method name equals
  // failing_call. Each caller checks this before forwarding, so a failed call never reaches Wine's
  // object. The comparison uses the name, not the formatted text.
  HRESULT record(const std::string& call, const char* name) {
    session_.calls.push_back(call);
    return session_.failing_call == name ? E_FAIL : S_OK;
  }
  // Records an out-of-plan call and refuses it, without consulting failing_call.
  HRESULT unexpected(const char* name) {
    session_.calls.push_back(std::string("unexpected ") + name);
    return E_NOTIMPL;
  }

  Session& session_;
  // Owned reference to Wine's object, released in the destructor. Wrappers are made only after
  // create_dialog_object succeeded.
  I* real_;
};

// Adds IFileOpenDialog's two own methods to the recorder.
class OpenRecorder final : public Recorder<IFileOpenDialog> {
 public:
  using Recorder::Recorder;
  // Returns a new ItemArray over session.chosen. Its starting count of 1 is the reference handed
  // to the caller, and it takes its own item references. An empty choice gives an array whose
  // count is 0, where GetResult would fail instead.
  HRESULT STDMETHODCALLTYPE GetResults(IShellItemArray** items) override {
    *items = nullptr;
    if (HRESULT hr = record("GetResults", "GetResults"); FAILED(hr)) return hr;
    *items = new ItemArray(session_, session_.chosen);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSelectedItems(IShellItemArray**) override { return unexpected("GetSelectedItems"); }
};

// Every method that only IFileSaveDialog has is recorded as unexpected.
class SaveRecorder final : public Recorder<IFileSaveDialog> {
 public:
  using Recorder::Recorder;
  HRESULT STDMETHODCALLTYPE SetSaveAsItem(IShellItem*) override { return unexpected("SetSaveAsItem"); }
  HRESULT STDMETHODCALLTYPE SetProperties(IPropertyStore*) override { return unexpected("SetProperties"); }
  HRESULT STDMETHODCALLTYPE SetCollectedProperties(IPropertyDescriptionList*, WINBOOL) override {
    return unexpected("SetCollectedProperties");
  }
  HRESULT STDMETHODCALLTYPE GetProperties(IPropertyStore**) override { return unexpected("GetProperties"); }
  HRESULT STDMETHODCALLTYPE ApplyProperties(IShellItem*, IPropertyStore*, HWND, IFileOperationProgressSink*) override {
    return unexpected("ApplyProperties");
  }
};

// Stands in for CoCreateInstance: makes Wine's object and wraps it.
HRESULT recording_factory(REFCLSID clsid, REFIID iid, void** object) {
  *object = nullptr;
  // Dereferences g_session without a check, so it is only valid while run_on_thread has set it.
  Session& session = *g_session;
  // Only the open-class/open-interface and save-class/save-interface pairs are served. Any other
  // pair is written down as "create unknown class" and refused, as every request is when
  // factory_fails is set.
  const bool open = clsid == CLSID_FileOpenDialog && iid == IID_IFileOpenDialog;
  const bool save = clsid == CLSID_FileSaveDialog && iid == IID_IFileSaveDialog;
  session.calls.push_back(open ? "create open dialog" : save ? "create save dialog" : "create unknown class");
  if (session.factory_fails || (!open && !save)) return REGDB_E_CLASSNOTREG;
  void* real = nullptr;
  // Wine's real object is made here. A failure is written down with its code, so a missing class
  // shows in the call list instead of as a bare empty result.
  const HRESULT hr = create_dialog_object(clsid, iid, &real);
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, "CoCreateInstance failed: 0x%08lx", static_cast<unsigned long>(hr));
    session.calls.push_back(text);
    return hr;
  }
  // The wrapper's starting reference is the one returned in *object, cast to the interface that
  // was asked for.
  if (open) {
    *object = static_cast<IFileOpenDialog*>(new OpenRecorder(session, static_cast<IFileOpenDialog*>(real)));
  } else {
    *object = static_cast<IFileSaveDialog*>(new SaveRecorder(session, static_cast<IFileSaveDialog*>(real)));
  }
  return S_OK;
}

// The apartment a thread is left in, seen from a later CoInitializeEx.
enum class Apartment { None, SingleThreaded, MultiThreaded };

// Probes by trying to enter the multithreaded apartment. RPC_E_CHANGED_MODE means the thread is
// single-threaded. Otherwise the entry succeeded and is undone at once: S_OK means the thread had
// no apartment, and S_FALSE means it was already multithreaded. Either way the thread's state is
// unchanged.
Apartment apartment_of_this_thread() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr == RPC_E_CHANGED_MODE) return Apartment::SingleThreaded;
  CoUninitialize();
  return hr == S_OK ? Apartment::None : Apartment::MultiThreaded;
}

// An empty result means the facility gave nothing back, whether by cancel or by failure. `after`
// is the thread's apartment once the facility has returned.
struct Outcome {
  std::optional<std::vector<NativePath>> result;
  Apartment after = Apartment::None;
};

// Runs one operation on a new thread that first enters `before`.
Outcome run_on_thread(Session& session, DialogOperation operation, const DialogRequest& request,
                      Apartment before = Apartment::None) {
  // Every run gets a fresh thread, so the apartment the facility meets is only the `before` asked
  // for, never the test thread's own from SetUp. Capturing by reference holds because the thread
  // is joined before returning.
  Outcome outcome;
  std::thread([&] {
    // Enters the requested apartment first, so tests can see how the facility behaves on a thread
    // that already has one.
    if (before == Apartment::SingleThreaded) CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (before == Apartment::MultiThreaded) CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The test's own items and arrays need COM while they are made and read.
    g_session = &session;
    outcome.result = run_com_dialog(operation, request, &recording_factory);
    g_session = nullptr;
    // Probed before the test's own CoUninitialize, so `after` shows what the facility left behind.
    // A facility that entered an apartment and left it again yields `before` unchanged.
    outcome.after = apartment_of_this_thread();
    // Balances the entry made at the top. With None, no entry was made.
    if (before != Apartment::None) CoUninitialize();
  }).join();
  return outcome;
}

// A temporary directory with real files, named in C:\ terms.
class TempFiles {
 public:
  // The directory is named after the process id, so separate test processes get separate folders.
  // CreateDirectoryW's result is not checked, so a folder left from before is reused.
  TempFiles() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    dir_ = std::wstring(base) + L"vesk-com-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir_.c_str(), nullptr);
  }
  // Files go first, then subfolders, then the directory itself, because RemoveDirectoryW only
  // removes empty folders.
  ~TempFiles() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    for (const std::wstring& folder : folders_) RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(dir_.c_str());
  }
  const std::wstring& dir() const { return dir_; }
  // Creates an empty file; CREATE_ALWAYS truncates any existing one. A failure fails the test, but
  // the path is still recorded and returned.
  std::wstring add(const std::wstring& name) {
    const std::wstring path = dir_ + L"\\" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << utf8(path.c_str());
    CloseHandle(file);
    files_.push_back(path);
    return path;
  }
  // Subfolders are direct children of dir_ and are removed by the destructor before dir_.
  std::wstring add_folder(const std::wstring& name) {
    const std::wstring path = dir_ + L"\\" + name;
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << utf8(path.c_str());
    folders_.push_back(path);
    return path;
  }

 private:
  std::wstring dir_;
  std::vector<std::wstring> files_;
  std::vector<std::wstring> folders_;
};

// Wine's shell item for an existing path. The caller owns the returned reference; placed in
// session.chosen, it is released by the session's destructor.
IShellItem* real_item(const std::wstring& path) {
  IShellItem* item = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&item))))
      << utf8(path.c_str());
  return item;
}

// A hidden top-level window of the test, standing in for the host's window.
class TestWindow {
 public:
  // A WS_POPUP window of the STATIC class that is never shown. It exists only to give a real
  // top-level handle.
  TestWindow()
      : hwnd_(CreateWindowExW(0, L"STATIC", L"Vesk test parent", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr)) {
    EXPECT_NE(hwnd_, nullptr) << "CreateWindowExW failed: " << GetLastError();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  ~TestWindow() { destroy(); }
  HWND hwnd() const noexcept { return hwnd_; }
  // Destroys the window; its handle stays readable.
  void destroy() {
    // The IsWindow check makes a second call, from the destructor after an explicit destroy, do
    // nothing. hwnd_ is kept, so a test can still pass the dead handle on.
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
  }

 private:
  HWND hwnd_;
};

// Turns a handle into the 64-bit number the Java side passes; parent_window_from_java turns such a
// number back.
std::int64_t java_window(HWND window) { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(window)); }

class ComFacility : public ::testing::Test {
 protected:
  // Puts each ComFacility test's own thread in a single-threaded apartment for its shell calls,
  // such as real_item. TearDown balances it.
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// A request that uses every setting. The settings test expects it to produce
// SetDefaultExtension(png), SetFileTypes(Selected types = *.png;*.jpg), SetFileName(notes.txt) and
// SetTitle(Pick one). The default parent 0 gives no owner.
DialogRequest full_request(const std::wstring& folder, std::int64_t parent_window = 0) {
  DialogRequest request;
  request.filters.push_back(DialogFilter{"Selected types", {"png", "jpg"}});
  request.starting_directory = u16(folder);
  request.file_name = "notes.txt";
  request.title = "Pick one";
  request.parent = parent_window_from_java(parent_window);
  return request;
}

// --- The settings table, one operation at a time ---------------------------

// The options are the dialog's own, as Wine's objects report them (the same
// defaults as Windows: FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOCHANGEDIR
// for opening, FOS_OVERWRITEPROMPT | FOS_NOREADONLYRETURN | FOS_PATHMUSTEXIST |
// FOS_NOCHANGEDIR for saving), with FOS_FORCEFILESYSTEM (0x40) added for every
// operation, and FOS_ALLOWMULTISELECT (0x200) or FOS_PICKFOLDERS (0x20).
TEST_F(ComFacility, EachOperationMakesItsSettingsInOrder) {
  TempFiles files;
  const TestWindow parent;
  const std::string folder = utf8(files.dir().c_str());
  // The expected Show entry carries the live window's handle, because the request passes it as the
  // parent.
  const std::string show = show_call(parent.hwnd());
  struct Case {
    DialogOperation operation;
    std::vector<std::string> calls;
  };
  // The Folder case sends no extension, file types or file name. The masks follow the comment
  // above: 0x1808|0x40 = 0x1848 for Open, plus 0x200 gives 0x1a48 for OpenMultiple, plus 0x20
  // gives 0x1868 for Folder, and 0x880a|0x40 = 0x884a for Save.
  const Case cases[] = {
      {DialogOperation::Open,
       {"create open dialog", "SetDefaultExtension(png)", "SetFileTypes(Selected types = *.png;*.jpg)",
        "SetFolder(" + folder + ")", "SetFileName(notes.txt)", "SetTitle(Pick one)", "GetOptions -> 0x1808",
        "SetOptions(0x1848)", show}},
      {DialogOperation::OpenMultiple,
       {"create open dialog", "SetDefaultExtension(png)", "SetFileTypes(Selected types = *.png;*.jpg)",
        "SetFolder(" + folder + ")", "SetFileName(notes.txt)", "SetTitle(Pick one)", "GetOptions -> 0x1808",
        "SetOptions(0x1a48)", show}},
      {DialogOperation::Folder,
       {"create open dialog", "SetFolder(" + folder + ")", "SetTitle(Pick one)", "GetOptions -> 0x1808",
        "SetOptions(0x1868)", show}},
      {DialogOperation::Save,
       {"create save dialog", "SetDefaultExtension(png)", "SetFileTypes(Selected types = *.png;*.jpg)",
        "SetFolder(" + folder + ")", "SetFileName(notes.txt)", "SetTitle(Pick one)", "GetOptions -> 0x880a",
        "SetOptions(0x884a)", show}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.operation));
    Session session;
    const Outcome outcome = run_on_thread(session, c.operation, full_request(files.dir(), java_window(parent.hwnd())));
    EXPECT_EQ(session.calls, c.calls);
    // Whatever the object's own options are, none is dropped.
    EXPECT_EQ(session.sent_options & session.reported_options, session.reported_options);
    EXPECT_NE(session.sent_options & FOS_FORCEFILESYSTEM, 0u);
    // The default answer is Cancel, so every operation must give nothing.
    EXPECT_FALSE(outcome.result);  // cancelled
    // On a thread that had no apartment, the facility leaves none behind.
    EXPECT_EQ(outcome.after, Apartment::None);
    EXPECT_EQ(session.live_objects, 0);
  }
}

TEST_F(ComFacility, FileTypesDefaultExtensionAndBareRequests) {
  struct Case {
    const char* name;
    std::vector<DialogFilter> filters;
    std::vector<std::string> calls;
  };
  // Without filters, the facility sends "All Files = *.*" and no default extension. Otherwise the
  // default extension is the first extension of the first filter, taken as is: "*" stays "*", and
  // "" becomes the pattern "*.". A filter with no extensions gives an empty pattern and no default
  // extension.
  const Case cases[] = {
      {"no filter", {},
       {"create save dialog", "SetFileTypes(All Files = *.*)", "GetOptions -> 0x880a", "SetOptions(0x884a)",
        "Show(0x0)"}},
      {"one extension", {{"Selected types", {"txt"}}},
       {"create save dialog", "SetDefaultExtension(txt)", "SetFileTypes(Selected types = *.txt)",
        "GetOptions -> 0x880a", "SetOptions(0x884a)", "Show(0x0)"}},
      {"a star and an empty extension", {{"Selected types", {"*", ""}}},
       {"create save dialog", "SetDefaultExtension(*)", "SetFileTypes(Selected types = *.*;*.)",
        "GetOptions -> 0x880a", "SetOptions(0x884a)", "Show(0x0)"}},
      {"a filter without extensions", {{"Selected types", {}}},
       {"create save dialog", "SetFileTypes(Selected types = )", "GetOptions -> 0x880a", "SetOptions(0x884a)",
        "Show(0x0)"}},
      {"two filters", {{"Images", {"png"}}, {"Texts", {"txt", "md"}}},
       {"create save dialog", "SetDefaultExtension(png)", "SetFileTypes(Images = *.png, Texts = *.txt;*.md)",
        "GetOptions -> 0x880a", "SetOptions(0x884a)", "Show(0x0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    DialogRequest request;
    request.filters = c.filters;
    // A bare request has no folder, file name, title or parent, so those calls are absent and Show
    // gets a null owner.
    run_on_thread(session, DialogOperation::Save, request);
    EXPECT_EQ(session.calls, c.calls);
  }
}

// The text given to the shell for a starting folder. Wine's shell parses no
// UNC name at all, so the UNC forms are checked here rather than through it.
TEST(FolderParsingName, SlashesAndLongPathPrefixes) {
  struct Case {
    std::u16string directory;
    std::u16string parsed;
  };
  const Case cases[] = {
      {u"C:\\Users\\me", u"C:\\Users\\me"},
      {u"C:/Users/me", u"C:\\Users\\me"},
      {u"C:\\Users/me\\docs/", u"C:\\Users\\me\\docs\\"},
      {u"\\\\?\\C:\\Users\\me", u"C:\\Users\\me"},
      {u"\\\\?\\C:/Users/me", u"C:\\Users\\me"},
      {u"\\\\?\\UNC\\server\\share\\dir", u"\\\\server\\share\\dir"},
      {u"\\\\?\\unc\\server\\share", u"\\\\server\\share"},
      {u"\\\\?\\UNC/server/share", u"\\\\server\\share"},
      {u"//server/share/dir", u"\\\\server\\share\\dir"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      // Only the prefix itself stands for a UNC name.
      {u"UNC\\server\\share", u"UNC\\server\\share"},
      {u"\\\\?\\UNCLE\\x", u"UNCLE\\x"},
      {u"\\\\?\\UNC", u"UNC"},
      {u"C:\\a\\\\?\\UNC\\b", u"C:\\a\\\\?\\UNC\\b"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    // The message reinterprets the UTF-16 text as wchar_t, which holds on Windows where both are
    // 16-bit units.
    EXPECT_EQ(folder_parsing_name(c.directory), c.parsed)
        << utf8(reinterpret_cast<const wchar_t*>(c.directory.c_str()));
  }
}

TEST_F(ComFacility, StartingDirectories) {
  TempFiles files;
  const std::wstring sub = files.add_folder(L"sub");
  const std::string folder = utf8(sub.c_str());
  // Every backslash of the real path turned into a slash.
  std::u16string forward = u16(sub);
  for (char16_t& c : forward) {
    if (c == u'\\') c = u'/';
  }
  // Only the first and the last backslash are replaced, so the same path holds both kinds of
  // separator.
  std::u16string mixed = u16(sub);
  mixed[mixed.find(u'\\')] = u'/';
  mixed[mixed.rfind(u'\\')] = u'/';
  struct Case {
    const char* name;
    std::u16string directory;
    bool set;  // whether the dialog starts in the folder
  };
  // In each case that sets the folder, the recorder must report the same backslash path, so every
  // spelling has to resolve to the one real folder. A missing folder or an embedded zero unit
  // means SetFolder is skipped while the dialog still opens.
  const Case cases[] = {
      {"backslashes", u16(sub), true},
      {"forward slashes", forward, true},
      {"mixed slashes", mixed, true},
      {"long-path prefix removed", u"\\\\?\\" + u16(sub), true},
      {"long-path prefix and forward slashes", u"\\\\?\\" + forward, true},
      {"a folder that does not exist: unset, the dialog still shown", forward + u"/missing/deeper", false},
      {"a zero character inside names no folder", u16(sub) + std::u16string(1, u'\0') + u"x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    DialogRequest request;
    request.starting_directory = c.directory;
    run_on_thread(session, DialogOperation::Folder, request);
    // Built per case: SetFolder appears only when the folder is set, and the rest of the sequence
    // is the same either way.
    std::vector<std::string> calls{"create open dialog"};
    if (c.set) calls.push_back("SetFolder(" + folder + ")");
    calls.insert(calls.end(), {"GetOptions -> 0x1808", "SetOptions(0x1868)", "Show(0x0)"});
    EXPECT_EQ(session.calls, calls);
  }
}

TEST_F(ComFacility, NonAsciiTextsReachTheDialogAsUtf16) {
  Session session;
  DialogRequest request;
  // The request carries UTF-8. The recorder turns the UTF-16 it receives back into UTF-8, so an
  // exact match means the bytes survived the round trip.
  request.title = "\xC3\x9C" "ber \xF0\x9F\x98\x80";
  request.file_name = "r\xC3\xA9sum\xC3\xA9.txt";
  run_on_thread(session, DialogOperation::Save, request);
  EXPECT_EQ(session.calls, (std::vector<std::string>{"create save dialog", "SetFileTypes(All Files = *.*)",
                                                     "SetFileName(r\xC3\xA9sum\xC3\xA9.txt)",
                                                     "SetTitle(\xC3\x9C" "ber \xF0\x9F\x98\x80)",
                                                     "GetOptions -> 0x880a", "SetOptions(0x884a)", "Show(0x0)"}));
}

// --- Apartments ----------------------------------------------------------------

TEST_F(ComFacility, AThreadInTheMultiThreadedApartmentGetsNothingAndNoDialog) {
  // Even with the answer Choose, a multithreaded thread gets no result and no factory call, and it
  // is still multithreaded afterwards.
  for (DialogOperation operation :
       {DialogOperation::Open, DialogOperation::OpenMultiple, DialogOperation::Folder, DialogOperation::Save}) {
    Session session;
    session.answer = Answer::Choose;
    const Outcome outcome = run_on_thread(session, operation, DialogRequest{}, Apartment::MultiThreaded);
    EXPECT_FALSE(outcome.result);
    EXPECT_TRUE(session.calls.empty());  // no dialog object at all
    EXPECT_EQ(outcome.after, Apartment::MultiThreaded);
  }
}

TEST_F(ComFacility, AThreadAlreadyInASingleThreadedApartmentGetsItsDialogAndStaysThere) {
  TempFiles files;
  Session session;
  session.answer = Answer::Choose;
  // A real file, so that the result can be compared with its path.
  session.chosen.push_back(real_item(files.add(L"a.txt")));
  const Outcome outcome = run_on_thread(session, DialogOperation::Open, DialogRequest{}, Apartment::SingleThreaded);
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(*outcome.result, std::vector<NativePath>{u16(files.dir() + L"\\a.txt")});
  EXPECT_EQ(outcome.after, Apartment::SingleThreaded);  // the facility's own entry was left again
}

// --- Failures ------------------------------------------------------------------

TEST_F(ComFacility, AnyFailingCallGivesNothingAndReleasesEverything) {
  TempFiles files;
  const std::wstring chosen = files.add(L"a.png");
  struct Case {
    const char* failing_call;
    DialogOperation operation;
    bool factory_fails = false;
  };
  // Each row fails one call. The first row makes the factory refuse, so no wrapper exists and only
  // the empty result and the release count are checked.
  const Case cases[] = {
      {"", DialogOperation::Open, true},
      {"SetDefaultExtension", DialogOperation::Open},
      {"SetFileTypes", DialogOperation::Save},
      {"SetFolder", DialogOperation::Folder},
      {"SetFileName", DialogOperation::Save},
      {"SetTitle", DialogOperation::OpenMultiple},
      {"GetOptions", DialogOperation::Open},
      {"GetOptions", DialogOperation::Folder},
      {"GetOptions", DialogOperation::Save},
      {"SetOptions", DialogOperation::Open},
      {"SetOptions", DialogOperation::OpenMultiple},
      {"SetOptions", DialogOperation::Folder},
      {"SetOptions", DialogOperation::Save},
      {"Show", DialogOperation::Save},
      {"GetResult", DialogOperation::Open},
      {"GetResults", DialogOperation::OpenMultiple},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing_call) + " in operation " + std::to_string(static_cast<int>(c.operation)));
    Session session;
    session.factory_fails = c.factory_fails;
    session.failing_call = c.failing_call;
    session.answer = Answer::Choose;
    // A choice is prepared, so any run that ignored the failure and went on would produce a
    // result.
    session.chosen.push_back(real_item(chosen));
    DialogRequest request = full_request(files.dir());
    const Outcome outcome = run_on_thread(session, c.operation, request);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.after, Apartment::None);
    EXPECT_EQ(session.live_objects, 0);
    if (!c.factory_fails) {
      // rfind(x, 0) == 0 means the last recorded entry starts with the failing name. For example,
      // "Show(0x0)" starts with "Show", and a failed GetOptions stays the bare "GetOptions".
      // Either way, nothing was called after the failure.
      EXPECT_EQ(session.calls.back().rfind(c.failing_call, 0), 0u) << "went on after the failure";
    }
  }
}

// --- The owner -----------------------------------------------------------------

// A description may outlive its parent window, or carry a number that never
// was a window: the dialog is then shown without an owner (Wine's Show fails
// at once for such an owner, as if cancelled).
TEST_F(ComFacility, AParentThatIsNoWindowIsLeftOut) {
  const TestWindow live;
  TestWindow destroyed;
  destroyed.destroy();
  // A handle value that IsWindow rejects, as asserted below.
  const HWND never = reinterpret_cast<HWND>(static_cast<std::intptr_t>(0x12345));
  ASSERT_TRUE(IsWindow(live.hwnd()));
  ASSERT_FALSE(IsWindow(destroyed.hwnd()));
  ASSERT_FALSE(IsWindow(never));
  struct Case {
    const char* name;
    HWND parent;
    HWND owner;
  };
  // Only the live window reaches Show; the destroyed and the never-valid handle both become a null
  // owner, recorded as "Show(0x0)".
  const Case cases[] = {
      {"a live window", live.hwnd(), live.hwnd()},
      {"a destroyed window", destroyed.hwnd(), nullptr},
      {"a number that never was a window", never, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    DialogRequest request;
    request.parent = parent_window_from_java(java_window(c.parent));
    run_on_thread(session, DialogOperation::Open, request);
    // Guards back(), which is undefined on an empty list.
    ASSERT_FALSE(session.calls.empty());
    EXPECT_EQ(session.calls.back(), show_call(c.owner));
  }
}

// --- Results -------------------------------------------------------------------

TEST_F(ComFacility, ChosenFilesComeBackThroughTheResultConversion) {
  TempFiles files;
  const std::wstring plain = files.add(L"plain.txt");
  const std::wstring wide = files.add(L"\u00E9t\u00E9 \U0001D11E.txt");  // é, and a character above U+FFFF
  Session session;
  session.answer = Answer::Choose;
  // The session holds both references and releases them at its end.
  session.chosen = {real_item(plain), real_item(wide)};
  // OpenMultiple hands the files over through GetResults and an ItemArray.
  const Outcome outcome = run_on_thread(session, DialogOperation::OpenMultiple, DialogRequest{});
  ASSERT_TRUE(outcome.result);
  ASSERT_EQ(outcome.result->size(), 2u);
  EXPECT_EQ((*outcome.result)[0], u16(plain));
  EXPECT_EQ((*outcome.result)[1], u16(wide));
  // The array and both item references the facility took have been released again.
  EXPECT_EQ(session.live_objects, 0);

  FakeJni jni;
  // Builds the Java string array through FakeJni from the native paths.
  jobjectArray array = make_result_array(jni.env(), *outcome.result);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(jni.elements(array).size(), 2u);
  // U+1D11E goes to Java as its surrogate pair D834 DD1E, each unit in three bytes.
  EXPECT_EQ(jni.string_bytes(jni.elements(array)[1]),
            utf8(files.dir().c_str()) + "\\\xC3\xA9t\xC3\xA9 \xED\xA0\xB4\xED\xB4\x9E.txt");
}

TEST_F(ComFacility, AnUnpairedSurrogateComesBackAsOneReplacementCharacter) {
  Session session;
  session.answer = Answer::Choose;
  // A path with one lone high surrogate unit. Save hands it over through GetResult.
  session.chosen.push_back(new FakeItem(u"C:\\a\xD800" u"b.txt"));
  const Outcome outcome = run_on_thread(session, DialogOperation::Save, DialogRequest{});
  ASSERT_TRUE(outcome.result);
  ASSERT_EQ(outcome.result->size(), 1u);
  FakeJni jni;
  jstring path = vesk::jni::path_to_jstring(jni.env(), outcome.result->front());
  ASSERT_NE(path, nullptr);
  // The lone unit comes out as the three bytes of the replacement character, and the text around
  // it is unchanged.
  EXPECT_EQ(jni.string_bytes(path), "C:\\a\xEF\xBF\xBD" "b.txt");
}

TEST_F(ComFacility, OneItemWithoutAPathEmptiesTheWholeChoice) {
  TempFiles files;
  Session session;
  session.answer = Answer::Choose;
  // The middle item has no file-system path. Although the other two have paths, the whole result
  // must be empty.
  session.chosen = {real_item(files.add(L"a.txt")), new FakeItem(u"", false), real_item(files.add(L"b.txt"))};
  const Outcome outcome = run_on_thread(session, DialogOperation::OpenMultiple, DialogRequest{});
  EXPECT_FALSE(outcome.result);
  // The array and items are released on this failing path too.
  EXPECT_EQ(session.live_objects, 0);
}

// --- Wine's own dialog, on an X display ----------------------------------------

struct SeenDialog {
  std::string title;
  // Holds every combo-box item, not only those of the file-type list.
  std::vector<std::string> file_types;  // the texts of the file-type list
};

// Reads a dialog's title and the texts of its file-type list.
SeenDialog read_dialog(HWND dialog) {
  SeenDialog seen;
  wchar_t text[256] = {};
  // Reads at most 255 units of the title.
  GetWindowTextW(dialog, text, 256);
  seen.title = utf8(text);
  // Walks every descendant window and keeps only combo boxes. Items of all of them go into one
  // list, which is why the test searches it instead of comparing it.
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t class_name[64] = {};
        GetClassNameW(child, class_name, 64);
        if (lstrcmpiW(class_name, L"ComboBox") != 0) return TRUE;
        // The lambda captures nothing, so it converts to a plain callback; the vector arrives
        // through LPARAM.
        auto& types = *reinterpret_cast<std::vector<std::string>*>(data);
        const LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
        for (LRESULT k = 0; k < count; ++k) {
          wchar_t item[256] = {};
          // The length check keeps CB_GETLBTEXT inside the 256-unit buffer. A longer item is still
          // pushed, as an empty string.
          if (SendMessageW(child, CB_GETLBTEXTLEN, k, 0) < 255) {
            SendMessageW(child, CB_GETLBTEXT, k, reinterpret_cast<LPARAM>(item));
          }
          types.push_back(utf8(item));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen.file_types));
  return seen;
}

// The visible top-level dialog boxes of this process.
std::vector<HWND> visible_dialogs() {
  // EnumWindows sees every top-level window, so the process id, visibility and the standard dialog
  // class "#32770" narrow the list to this process's shown dialogs.
  std::vector<HWND> found;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t class_name[16] = {};
        GetClassNameW(window, class_name, 16);
        if (process == GetCurrentProcessId() && IsWindowVisible(window) && lstrcmpW(class_name, L"#32770") == 0) {
          reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Waits (at most 30 s) for the dialog to appear, reads it, and closes it as
// the user would. Should none appear, every dialog box of the process is
// closed anyway, so that a dialog that went unrecognised fails the test
// rather than blocking it.
SeenDialog close_the_dialog() {
  // 300 tries of 100 ms make up the 30 s limit. The dialog is read only once exactly one is
  // visible.
  for (int i = 0; i < 300; ++i) {
    const std::vector<HWND> dialogs = visible_dialogs();
    if (dialogs.size() == 1) {
      Sleep(200);  // let it finish filling its controls
      const SeenDialog seen = read_dialog(dialogs.front());
      // Posted, not sent, so this thread never waits on the dialog's thread. WM_CLOSE acts as a
      // cancel.
      PostMessageW(dialogs.front(), WM_CLOSE, 0, 0);
      return seen;
    }
    Sleep(100);
  }
  // On timeout every dialog box is closed and an empty SeenDialog comes back, so the title check
  // fails instead of the run blocking.
  for (HWND dialog : visible_dialogs()) PostMessageW(dialog, WM_CLOSE, 0, 0);
  return {};
}

TEST_F(ComFacility, WinesDialogsShowTheTitleAndFileTypesAndClosingGivesNothing) {
  TempFiles files;
  struct Case {
    DialogOperation operation;
    const wchar_t* title;
    const char* shown_title;
    bool lists_file_types;
  };
  const Case cases[] = {
      {DialogOperation::Open, L"Vesk open dialog", "Vesk open dialog", true},
      {DialogOperation::OpenMultiple, L"Vesk open several", "Vesk open several", true},
      // Wine 8 titles every folder dialog "Select Folder", whatever SetTitle said
      // (the call itself is checked above); Windows shows the title given.
      {DialogOperation::Folder, L"Vesk folder dialog", "Select Folder", false},
      {DialogOperation::Save, L"Vesk save dialog", "Vesk save dialog", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.title));
    Session session;
    session.answer = Answer::RealDialog;
    DialogRequest request = full_request(files.dir());
    request.title = utf8(c.title);
    // No owner, so the dialog is a plain top-level window that visible_dialogs can find.
    request.parent.reset();
    SeenDialog seen;
    // Started before the run, because run_on_thread blocks until Wine's Show returns.
    std::thread closer([&] { seen = close_the_dialog(); });
    // Runs on a single-threaded thread, since the facility refuses multithreaded ones.
    const Outcome outcome = run_on_thread(session, c.operation, request, Apartment::SingleThreaded);
    closer.join();
    EXPECT_EQ(seen.title, c.shown_title);
    if (c.lists_file_types) {
      bool listed = false;
      // Passes if any combo-box text contains the filter's name.
      for (const std::string& text : seen.file_types) listed = listed || text.find("Selected types") != std::string::npos;
      EXPECT_TRUE(listed) << "file types seen: " << ::testing::PrintToString(seen.file_types);
    }
    // Closing the dialog cancels it, so there is no result and the thread stays in its apartment.
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.after, Apartment::SingleThreaded);
    EXPECT_EQ(session.live_objects, 0);
  }
}

}  // namespace
}  // namespace vesk::picker
