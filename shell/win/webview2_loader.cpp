// The runtime's entry point is not documented. Microsoft's WebView2Loader
// (a DLL beside the program, or a static library built for MSVC that mingw
// cannot link) reads the runtime's registration and calls
// CreateWebViewEnvironmentWithOptionsInternal in the runtime's
// EmbeddedBrowserWebView.dll. Open-source web-view hosts that ship one file
// do the same; the function's form, as they call it, is
//
//   HRESULT (bool checkRunningInstance, int runtimeType /* 0 installed,
//            1 embedded */, PCWSTR userDataFolder, IUnknown* options,
//            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)
//
// The host passes true, 0 (an installed runtime) and no options. Should a
// runtime change this, creating the environment fails and the start fails
// with the reason.
#include "webview2_loader.h"

#include <objbase.h>

#include <charconv>
#include <string>
#include <vector>

namespace mivora::shell {

namespace {

using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The stable channel's registration by the runtime's installer.
constexpr const wchar_t* kClientStateKey =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string narrow(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::optional<std::wstring> registered_folder(HKEY root) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kClientStateKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::wstring> folder;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, L"EBWebView", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, L"EBWebView", nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) ==
        ERROR_SUCCESS) {
      value.resize(wcsnlen(value.c_str(), value.size()));
      folder = std::move(value);
    }
  }
  RegCloseKey(key);
  return folder;
}

// One registration: its folder is the runtime's version folder, named by the version.
std::optional<Runtime> check_registration(HKEY root, const char* where, std::string& problem) {
  auto folder = registered_folder(root);
  if (!folder) {
    problem += std::string(where) + ": no WebView2 runtime registered\n";
    return std::nullopt;
  }
  while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/')) folder->pop_back();
  const auto slash = folder->find_last_of(L"\\/");
  Runtime runtime{folder->substr(slash == std::wstring::npos ? 0 : slash + 1),
                  *folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"};
  const auto build = runtime_build(runtime.version);
  if (!build || *build < kMinimumRuntimeBuild) {
    problem += std::string(where) + ": WebView2 runtime " + narrow(runtime.version) + " is too old (build " +
               std::to_string(kMinimumRuntimeBuild) + " or later is needed)\n";
    return std::nullopt;
  }
  const DWORD attributes = GetFileAttributesW(runtime.dll_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem += std::string(where) + ": " + narrow(runtime.dll_path) + " is missing\n";
    return std::nullopt;
  }
  return runtime;
}

}  // namespace

std::optional<unsigned> runtime_build(std::wstring_view version) {
  std::vector<unsigned> parts;
  std::string text = narrow(version);
  std::string_view rest = text;
  while (true) {
    unsigned part = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), part);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    parts.push_back(part);
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.empty()) break;
    if (rest.front() != '.') return std::nullopt;
    rest.remove_prefix(1);
  }
  if (parts.size() != 4) return std::nullopt;
  return parts[2];
}

RuntimeSearch find_runtime() {
  RuntimeSearch search;
  for (auto [root, where] : {std::pair{HKEY_LOCAL_MACHINE, "machine-wide"}, std::pair{HKEY_CURRENT_USER, "this user"}}) {
    if (auto runtime = check_registration(root, where, search.problem)) {
      search.runtime = std::move(runtime);
      search.problem.clear();
      break;
    }
  }
  return search;
}

HRESULT create_environment(const Runtime& runtime, const std::wstring& user_data_folder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Kept loaded for the rest of the process: the environment lives in it.
  HMODULE module = LoadLibraryExW(runtime.dll_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  return create(true, 0, user_data_folder.c_str(), nullptr, done);
}

}  // namespace mivora::shell
