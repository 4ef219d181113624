// The opener service.
#include "opener.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "arguments.h"
#include "grant.h"
#include "program.h"
#include "text.h"
#include "webview2_host.h"

namespace mivora::shell {

namespace {

// Also takes an HRESULT cast to DWORD, as the reveal call passes. A code the system has no text
// for becomes, for example, "error 1234".
std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
  // the cast; LocalFree must release it. IGNORE_INSERTS is needed because no arguments are passed
  // for placeholders such as %1.
  const DWORD size = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = size > 0 ? std::wstring(buffer, size) : L"error " + std::to_wstring(code);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return utf8_for_display(text);
}

}  // namespace

std::optional<std::string> open_url_now(const wchar_t* url) {
  const std::string text = utf8_for_display(url);
  // Checked before anything is launched, for page calls and for the link in the missing-runtime
  // dialog alike.
  if (!url_allowed(text)) return url_refused_text(text);
  // Handlers are registered under the lower-case scheme.
  const std::wstring launched = wide(lower_case_scheme(text));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC finishes the launch before returning, which matters when the program ends soon
  // afterwards. FLAG_NO_UI suppresses the system's error box, so a failure comes back as text.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = launched.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return system_error_text(GetLastError());
  return std::nullopt;
}

void opener_open_url(Host&, const nlohmann::json& args, ReplyFn done) {
  const auto url = required_string_arg(args, "opener:open_url", "url");
  const auto error = open_url_now(wide(url).c_str());
  done(error ? Reply::fail(*error) : Reply::ok());
}

void opener_reveal_item_in_dir(Host&, const nlohmann::json& args, ReplyFn done) {
  const auto path = required_string_arg(args, "opener:reveal_item_in_dir", "path");
  const std::wstring native = wide(path);
  // A relative path would depend on the current directory, so it is answered like a missing one.
  if (PathIsRelativeW(native.c_str()) || GetFileAttributesW(native.c_str()) == INVALID_FILE_ATTRIBUTES) {
    done(Reply::fail("Path does not exist: " + path));
    return;
  }
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT result = SHParseDisplayName(native.c_str(), nullptr, &item, 0, nullptr);
  if (SUCCEEDED(result)) {
    // With a count of zero, the item itself is selected in its parent folder.
    result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    CoTaskMemFree(item);
    trace("reveal: SHOpenFolderAndSelectItems " + path + ": " + hresult_text(result));
  }
  // `result` holds the failure of whichever shell call came last.
  done(SUCCEEDED(result) ? Reply::ok() : Reply::fail(system_error_text(static_cast<DWORD>(result))));
}

}  // namespace mivora::shell
