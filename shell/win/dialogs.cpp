// The dialog service: the system's file dialogs and message dialogs.
#include "dialogs.h"

#include <windows.h>

#include <commctrl.h>
#include <shobjidl.h>

#include "arguments.h"
#include "file_filters.h"
#include "file_paths.h"
#include "identity.h"
#include "text.h"

namespace mivora::shell {

namespace {

// The dialog's filters: the page's, as "name" and "*.mp4;*.mkv" pairs (the
// system's dialogs compare names without regard to case).
void add_filters(IFileDialog* dialog, const std::vector<DialogFilter>& filters) {
  // Without filters SetFileTypes isn't called, so the dialog shows files of every type.
  if (filters.empty()) return;
  // COMDLG_FILTERSPEC holds bare pointers, so `texts` must own the strings until SetFileTypes has
  // run. It is filled completely before any c_str() is taken: a later emplace_back could move the
  // strings and leave the pointers dangling.
  std::vector<std::pair<std::wstring, std::wstring>> texts;
  for (const auto& filter : windows_filters(filters)) texts.emplace_back(wide(filter.name), wide(filter.patterns));
  std::vector<COMDLG_FILTERSPEC> types;
  for (const auto& [name, pattern] : texts) types.push_back({name.c_str(), pattern.c_str()});
  dialog->SetFileTypes(static_cast<UINT>(types.size()), types.data());
}

// An empty Ref means the shell could not resolve the path, for example because nothing exists
// there; callers then leave the dialog's folder as it was.
Ref<IShellItem> shell_item(const std::wstring& path) {
  Ref<IShellItem> item;
  if (FAILED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(item.put())))) {
    return Ref<IShellItem>();
  }
  return item;
}

// Points the dialog at `path`: into it when it is a folder, else into its
// folder with its name filled in.
void apply_default_path(IFileDialog* dialog, const std::string& path) {
  const std::wstring native = wide(path);
  const DWORD attributes = GetFileAttributesW(native.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (auto folder = shell_item(native)) dialog->SetFolder(folder.get());
    return;
  }
  // Reached for a file, or for a path that does not exist yet, such as a suggested output:
  // "C:\Videos\out.mp4" gives the folder "C:\Videos" and the name "out.mp4". A bare "out.mp4" has
  // no separator, so it sets the name alone.
  const auto slash = native.find_last_of(L"\\/");
  if (slash != std::wstring::npos) {
    if (auto folder = shell_item(native.substr(0, slash))) dialog->SetFolder(folder.get());
  }
  dialog->SetFileName(native.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
}

// The file system path of a chosen item: the page's text, or "NAME (reason)"
// for a name that cannot be one.
struct Chosen {
  std::vector<std::string> paths;
  std::vector<std::string> refused;
};

// Puts the item in exactly one of the two lists, so an item that cannot be used is reported
// instead of vanishing.
void take_item(IShellItem* item, Chosen& chosen) {
  LPWSTR raw = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &raw))) {
    LPWSTR name = nullptr;
    item->GetDisplayName(SIGDN_NORMALDISPLAY, &name);
    chosen.refused.push_back(utf8_for_display(take_co_text(name)) + " (not a local file)");
    return;
  }
  const std::wstring path = take_co_text(raw);
  // Windows file names may hold unpaired surrogates, which have no UTF-8 form. An altered path
  // would no longer name the file, so it is refused, and only its display text is made printable.
  if (auto text = utf8(path)) {
    chosen.paths.push_back(std::move(*text));
  } else {
    chosen.refused.push_back(utf8_for_display(path) + " (its name is not valid Unicode text)");
  }
}

// Shared by the open and save services. Show blocks until the dialog closes, and `done` is called
// once on either way out.
void show_chooser(HWND owner, const nlohmann::json& args, const char* op, bool saving, ReplyFn done) {
  // Saving forces both flags off, so a save takes the single-path route below and answers with one
  // path at most.
  const bool directory = !saving && bool_arg(args, op, "directory").value_or(false);
  const bool multiple = !saving && bool_arg(args, op, "multiple").value_or(false);
  const auto title = string_arg(args, op, "title");
  const auto default_path = string_arg(args, op, "defaultPath");
  const auto filters = filters_arg(args, op);

  Ref<IFileDialog> dialog;
  // Either concrete interface can be held as IFileDialog, because both derive from it.
  const HRESULT made = CoCreateInstance(saving ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                        CLSCTX_INPROC_SERVER, saving ? IID_IFileSaveDialog : IID_IFileOpenDialog,
                                        reinterpret_cast<void**>(dialog.put()));
  if (FAILED(made)) {
    done(Reply::fail("cannot show the file dialog"));
    return;
  }
  // SetOptions replaces the whole set, so the dialog's defaults are read first and added to.
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // Limits the choice to items with a file system path, and keeps browsing from changing the
  // process's current directory.
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (directory) options |= FOS_PICKFOLDERS;
  // A folder dialog stays single-choice even with `multiple`, but its answer is still a list.
  if (multiple && !directory) options |= FOS_ALLOWMULTISELECT;
  if (saving) options |= FOS_OVERWRITEPROMPT;
  dialog->SetOptions(options);
  if (title) dialog->SetTitle(wide(*title).c_str());
  if (!directory) add_filters(dialog.get(), filters);
  if (default_path) apply_default_path(dialog.get(), *default_path);

  Chosen chosen;
  // Cancelling makes Show return a failure code: `chosen` stays empty and the reply carries no
  // path.
  if (SUCCEEDED(dialog->Show(owner))) {
    // GetResults exists only on IFileOpenDialog, so a multiple choice asks for that interface;
    // otherwise GetResult of the base interface is enough.
    if (auto open = multiple && !saving ? dialog.query<IFileOpenDialog>(IID_IFileOpenDialog) : Ref<IFileOpenDialog>()) {
      Ref<IShellItemArray> items;
      DWORD count = 0;
      if (SUCCEEDED(open->GetResults(items.put())) && SUCCEEDED(items->GetCount(&count))) {
        for (DWORD i = 0; i < count; ++i) {
          Ref<IShellItem> item;
          if (SUCCEEDED(items->GetItemAt(i, item.put()))) take_item(item.get(), chosen);
        }
      }
    } else {
      Ref<IShellItem> item;
      if (SUCCEEDED(dialog->GetResult(item.put()))) take_item(item.get(), chosen);
    }
  }
  // Modal, so the page gets its reply only after the person has closed this message.
  if (!chosen.refused.empty()) show_not_added(owner, chosen.refused);
  Reply reply = Reply::ok();
  if (multiple) {
    // A list, even an empty one, means something was chosen: three files with one refused give two
    // paths, and all refused give an empty list. Only a dialog that yielded nothing leaves the
    // value unset.
    if (!chosen.paths.empty() || !chosen.refused.empty()) reply.value = chosen.paths;
  } else if (!chosen.paths.empty()) {
    reply.value = chosen.paths.front();
  }
  done(std::move(reply));
}

}  // namespace

void dialog_open(HWND owner, const nlohmann::json& args, ReplyFn done) {
  show_chooser(owner, args, "dialog:open", false, std::move(done));
}

void dialog_save(HWND owner, const nlohmann::json& args, ReplyFn done) {
  show_chooser(owner, args, "dialog:save", true, std::move(done));
}

void dialog_message(HWND owner, const nlohmann::json& args, ReplyFn done) {
  const auto message = string_arg(args, "dialog:message", "message").value_or("");
  const auto title = string_arg(args, "dialog:message", "title").value_or(kProductName);
  const auto kind = string_arg(args, "dialog:message", "kind").value_or("info");
  show_message(owner, title, message, kind);
  done(Reply::ok());
}

void show_message(HWND owner, const std::string& title, const std::string& text, const std::string& kind) {
  // An unknown kind falls back to the information icon.
  const UINT icon = kind == "warning" ? MB_ICONWARNING : kind == "error" ? MB_ICONERROR : MB_ICONINFORMATION;
  MessageBoxW(owner, wide(text).c_str(), wide(title).c_str(), MB_OK | icon);
}

void show_not_added(HWND owner, const std::vector<std::string>& refused) {
  show_message(owner, kProductName, not_added_message(refused), "warning");
}

}  // namespace mivora::shell
