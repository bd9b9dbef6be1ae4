// The file-dialog facility on Windows: the common item dialogs, made through
// COM on the calling thread.
#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <string_view>
#include <utility>

#include "com_dialog.hpp"
#include "facility.hpp"

namespace vesk::picker {
namespace {

// Holds one interface reference and releases it.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  void** out() noexcept { return reinterpret_cast<void**>(&p_); }
  T** out_typed() noexcept { return &p_; }

 private:
  T* p_ = nullptr;
};

// Leaves the apartment that a successful CoInitializeEx entered (or counted).
class Apartment {
 public:
  Apartment() noexcept
      : entered_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (entered_) CoUninitialize();
  }
  bool entered() const noexcept { return entered_; }

 private:
  bool entered_;
};

const wchar_t* wide(const std::u16string& text) noexcept { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// The path of a shell item; absent when it has none in the file system.
std::optional<NativePath> file_system_path(IShellItem* item) {
  PWSTR name = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || name == nullptr) return std::nullopt;
  NativePath path(reinterpret_cast<const char16_t*>(name));
  CoTaskMemFree(name);
  return path;
}

bool set_file_types(IFileDialog* dialog, const std::vector<DialogFilter>& filters) {
  if (!filters.empty() && !filters.front().extensions.empty()) {
    if (FAILED(dialog->SetDefaultExtension(wide(utf16_from_utf8(filters.front().extensions.front()))))) return false;
  }
  std::vector<std::u16string> names;
  std::vector<std::u16string> specs;
  if (filters.empty()) {
    names.push_back(u"All Files");
    specs.push_back(u"*.*");
  }
  for (const DialogFilter& filter : filters) {
    std::string spec;
    for (const std::string& extension : filter.extensions) {
      if (!spec.empty()) spec += ';';
      spec += "*.";
      spec += extension;
    }
    names.push_back(utf16_from_utf8(filter.name));
    specs.push_back(utf16_from_utf8(spec));
  }
  std::vector<COMDLG_FILTERSPEC> table;
  table.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) table.push_back(COMDLG_FILTERSPEC{wide(names[i]), wide(specs[i])});
  return SUCCEEDED(dialog->SetFileTypes(static_cast<UINT>(table.size()), table.data()));
}

// The starting folder. A directory that does not name a shell item leaves
// the folder unset; only a failing SetFolder fails the dialog.
bool set_folder(IFileDialog* dialog, const NativePath& directory) {
  // A path with a zero character inside names no folder (it would be cut short).
  if (directory.find(u'\0') != NativePath::npos) return true;
  const std::u16string text = folder_parsing_name(directory);
  ComRef<IShellItem> folder;
  if (FAILED(SHCreateItemFromParsingName(wide(text), nullptr, IID_IShellItem, folder.out()))) return true;
  return SUCCEEDED(dialog->SetFolder(folder.get()));
}

// Adds options to the dialog's own. The defaults stay (the chosen items must
// exist, the dialog leaves the process's current directory alone), and every
// chosen item must be a file-system item: without FOS_FORCEFILESYSTEM the user
// may choose a place such as a library or "This PC", which has no path.
bool add_options(IFileDialog* dialog, FILEOPENDIALOGOPTIONS added) {
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return false;
  return SUCCEEDED(dialog->SetOptions(options | FOS_FORCEFILESYSTEM | added));
}

bool apply_settings(IFileDialog* dialog, DialogOperation operation, const DialogRequest& request) {
  if (operation != DialogOperation::Folder && !set_file_types(dialog, request.filters)) return false;
  if (request.starting_directory && !set_folder(dialog, *request.starting_directory)) return false;
  if (operation != DialogOperation::Folder && request.file_name &&
      FAILED(dialog->SetFileName(wide(utf16_from_utf8(*request.file_name))))) {
    return false;
  }
  if (request.title && FAILED(dialog->SetTitle(wide(utf16_from_utf8(*request.title))))) return false;
  FILEOPENDIALOGOPTIONS added = 0;
  if (operation == DialogOperation::OpenMultiple) added = FOS_ALLOWMULTISELECT;
  if (operation == DialogOperation::Folder) added = FOS_PICKFOLDERS;
  return add_options(dialog, added);
}

// The dialog's owner: the parent's window while it is one. A description may
// outlive the window it names, and a handle that names no window would make
// Show fail at once; the dialog is then shown without an owner.
HWND owner_window(const DialogRequest& request) {
  if (!request.parent) return nullptr;
  const HWND window = request.parent->window.hwnd;
  return IsWindow(window) ? window : nullptr;
}

std::optional<std::vector<NativePath>> chosen_paths(IFileDialog* dialog, IFileOpenDialog* open_dialog,
                                                    DialogOperation operation) {
  std::vector<NativePath> paths;
  if (operation == DialogOperation::OpenMultiple) {
    ComRef<IShellItemArray> items;
    if (FAILED(open_dialog->GetResults(items.out_typed())) || items.get() == nullptr) return std::nullopt;
    DWORD count = 0;
    if (FAILED(items->GetCount(&count))) return std::nullopt;
    paths.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      ComRef<IShellItem> item;
      if (FAILED(items->GetItemAt(i, item.out_typed())) || item.get() == nullptr) return std::nullopt;
      auto path = file_system_path(item.get());
      if (!path) return std::nullopt;
      paths.push_back(std::move(*path));
    }
    return paths;
  }
  ComRef<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out_typed())) || item.get() == nullptr) return std::nullopt;
  auto path = file_system_path(item.get());
  if (!path) return std::nullopt;
  paths.push_back(std::move(*path));
  return paths;
}

std::optional<NativePath> single(std::optional<std::vector<NativePath>> paths) {
  if (!paths || paths->empty()) return std::nullopt;
  return std::move(paths->front());
}

}  // namespace

std::u16string folder_parsing_name(std::u16string_view directory) {
  std::u16string text(directory);
  for (char16_t& c : text) {
    if (c == u'/') c = u'\\';
  }
  constexpr std::u16string_view kLongPathPrefix = u"\\\\?\\";
  if (!text.starts_with(kLongPathPrefix)) return text;
  text.erase(0, kLongPathPrefix.size());
  // "UNC\server\share" (any case) stands for "\\server\share".
  const auto letter = [&text](std::size_t i, char16_t lower) { return (text[i] | 0x20) == lower; };
  if (text.size() >= 4 && letter(0, u'u') && letter(1, u'n') && letter(2, u'c') && text[3] == u'\\') {
    text.replace(0, 3, u"\\");
  }
  return text;
}

HRESULT create_dialog_object(REFCLSID clsid, REFIID iid, void** object) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

std::optional<std::vector<NativePath>> run_com_dialog(DialogOperation operation, const DialogRequest& request,
                                                      CreateDialogObject create) {
  const Apartment apartment;  // left last, after every object below is released
  if (!apartment.entered()) return std::nullopt;

  ComRef<IFileOpenDialog> open_dialog;
  ComRef<IFileSaveDialog> save_dialog;
  IFileDialog* dialog = nullptr;
  if (operation == DialogOperation::Save) {
    if (FAILED(create(CLSID_FileSaveDialog, IID_IFileSaveDialog, save_dialog.out())) || save_dialog.get() == nullptr) {
      return std::nullopt;
    }
    dialog = save_dialog.get();
  } else {
    if (FAILED(create(CLSID_FileOpenDialog, IID_IFileOpenDialog, open_dialog.out())) || open_dialog.get() == nullptr) {
      return std::nullopt;
    }
    dialog = open_dialog.get();
  }

  if (!apply_settings(dialog, operation, request)) return std::nullopt;
  if (FAILED(dialog->Show(owner_window(request)))) return std::nullopt;  // cancelled included
  return chosen_paths(dialog, open_dialog.get(), operation);
}

std::optional<NativePath> run_open_dialog(DialogRequest request) {
  return single(run_com_dialog(DialogOperation::Open, request));
}

std::optional<std::vector<NativePath>> run_open_multiple_dialog(DialogRequest request) {
  return run_com_dialog(DialogOperation::OpenMultiple, request);
}

std::optional<NativePath> run_folder_dialog(DialogRequest request) {
  return single(run_com_dialog(DialogOperation::Folder, request));
}

std::optional<NativePath> run_save_dialog(DialogRequest request) {
  return single(run_com_dialog(DialogOperation::Save, request));
}

std::u16string utf16_from_utf8(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::u16string out(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, reinterpret_cast<wchar_t*>(out.data()), units);
  return out;
}

}  // namespace vesk::picker
