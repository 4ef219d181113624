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
// The host passes true, 0 for an installed runtime or 1 for a fixed-version
// one (a folder named by the platform's override), and no options. Should a
// runtime change this, creating the environment fails and the start fails
// with the reason.
#include "webview2_loader.h"

#include <objbase.h>

#include <charconv>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace mivora::shell {

namespace {

using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(bool, int, PCWSTR, IUnknown*,
                                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The channels' registrations by the runtime's installer, most stable first
// (the GUIDs Microsoft's loader reads under EdgeUpdate\ClientState).
constexpr struct {
  const char* name;
  const wchar_t* key;
} kChannels[] = {
    {"stable", L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"},
    {"Beta", L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}"},
    {"Dev", L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}"},
    {"Canary", L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}"},
};

// The platform's own overrides: variables, and group policies under this key.
constexpr const wchar_t* kPolicyKey = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";
constexpr const wchar_t* kDllInFolder = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

std::string narrow(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::optional<std::wstring> read_text(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::optional<std::wstring> registered_folder(HKEY root, const wchar_t* key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, key_path, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  auto folder = read_text(key, L"EBWebView");
  RegCloseKey(key);
  return folder;
}

std::optional<std::wstring> variable(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  if (value.empty()) return std::nullopt;
  return value;
}

std::wstring program_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// A policy's value for this program: the one named by its file name, else
// "*" (unless `for_all` is false); machine-wide first, then the user's.
std::optional<std::wstring> policy(const wchar_t* setting, bool for_all = true) {
  const std::wstring program = program_path();
  const std::wstring file_name = program.substr(program.find_last_of(L"\\/") + 1);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, (std::wstring(kPolicyKey) + setting).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
      continue;
    }
    std::optional<std::wstring> value;
    for (const wchar_t* name : {file_name.c_str(), for_all ? L"*" : nullptr}) {
      if (name == nullptr) break;
      if ((value = read_text(key, name))) break;
      DWORD number = 0;
      DWORD size = sizeof number;
      DWORD type = 0;
      if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) == ERROR_SUCCESS &&
          type == REG_DWORD) {
        value = std::to_wstring(number);
        break;
      }
    }
    RegCloseKey(key);
    if (value) return value;
  }
  return std::nullopt;
}

// A fixed-version runtime's folder (relative to the program's folder unless
// it is a full path): its DLL, or nothing with the reason.
std::optional<Runtime> fixed_runtime(std::wstring folder, const char* where, std::string& problem) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const bool full = (folder.size() >= 2 && folder[1] == L':') || folder.rfind(L"\\\\", 0) == 0;
  if (!full) {
    const std::wstring program = program_path();
    folder = program.substr(0, program.find_last_of(L"\\/") + 1) + folder;
  }
  Runtime runtime{L"", folder + kDllInFolder, true};
  const DWORD attributes = GetFileAttributesW(runtime.dll_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem += std::string(where) + ": " + narrow(runtime.dll_path) + " is missing\n";
    return std::nullopt;
  }
  return runtime;
}

// One registration: its folder is the runtime's version folder, named by the version.
std::optional<Runtime> check_registration(HKEY root, const wchar_t* key, const std::string& where,
                                          std::string& problem) {
  auto folder = registered_folder(root, key);
  if (!folder) {
    problem += where + ": no WebView2 runtime registered\n";
    return std::nullopt;
  }
  while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/')) folder->pop_back();
  const auto slash = folder->find_last_of(L"\\/");
  Runtime runtime{folder->substr(slash == std::wstring::npos ? 0 : slash + 1), *folder + kDllInFolder};
  const auto build = runtime_build(runtime.version);
  if (!build || *build < kMinimumRuntimeBuild) {
    problem += where + ": WebView2 runtime " + narrow(runtime.version) + " is too old (build " +
               std::to_string(kMinimumRuntimeBuild) + " or later is needed)\n";
    return std::nullopt;
  }
  const DWORD attributes = GetFileAttributesW(runtime.dll_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    problem += where + ": " + narrow(runtime.dll_path) + " is missing\n";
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
  // A fixed-version runtime named by the variable, else by the policy.
  std::optional<std::wstring> folder = variable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  const char* where = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
  if (!folder) {
    folder = policy(L"BrowserExecutableFolder");
    where = "the BrowserExecutableFolder policy";
  }
  if (folder) {
    search.runtime = fixed_runtime(*folder, where, search.problem);
    return search;
  }

  // The channels looked at, and in which order: each from its variable,
  // else its policy (the preference is the older name of the search kind).
  auto kind = variable(L"WEBVIEW2_CHANNEL_SEARCH_KIND");
  if (!kind) kind = variable(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE");
  if (!kind) kind = policy(L"ChannelSearchKind");
  if (!kind) kind = policy(L"ReleaseChannelPreference");
  const bool least_stable_first = kind && wcstol(kind->c_str(), nullptr, 10) == 1;
  auto channels = variable(L"WEBVIEW2_RELEASE_CHANNELS");
  if (!channels) channels = policy(L"ReleaseChannels");
  const unsigned wanted = channels ? release_channels(*channels) : 0xFu;
  constexpr std::size_t kCount = std::size(kChannels);
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::size_t index = least_stable_first ? kCount - 1 - i : i;
    if ((wanted & (1u << index)) == 0) continue;
    const auto& channel = kChannels[index];
    for (auto [root, place] : {std::pair{HKEY_LOCAL_MACHINE, "machine-wide"}, std::pair{HKEY_CURRENT_USER, "this user"}}) {
      if (auto runtime = check_registration(root, channel.key, std::string(place) + " (" + channel.name + ")",
                                            search.problem)) {
        search.runtime = std::move(runtime);
        search.problem.clear();
        return search;
      }
    }
  }
  return search;
}

unsigned release_channels(std::wstring_view list) {
  unsigned channels = 0;
  while (true) {
    const auto comma = list.find(L',');
    const std::wstring entry(list.substr(0, comma));
    wchar_t* end = nullptr;
    const long number = wcstol(entry.c_str(), &end, 10);
    const bool valid = end != entry.c_str() && number >= 0 && number <= 3;
    channels |= 1u << static_cast<unsigned>(valid ? number : 0);  // anything else counts as the stable channel
    if (comma == std::wstring_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return channels;
}

std::optional<std::wstring> user_data_folder_override() {
  if (auto folder = variable(L"WEBVIEW2_USER_DATA_FOLDER")) return folder;
  // Never one for every program: each has data of its own.
  return policy(L"UserDataFolder", false);
}

HRESULT create_environment(const Runtime& runtime, const std::wstring& user_data_folder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Kept loaded for the rest of the process: the environment lives in it.
  // Its own dependencies come from its folder, the system's from the system
  // folder; neither the program's folder nor the current one is searched.
  HMODULE module = LoadLibraryExW(runtime.dll_path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  auto create = reinterpret_cast<CreateEnvironmentInternal>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  // 0: an installed runtime, 1: a fixed-version one.
  return create(true, runtime.fixed_version ? 1 : 0, user_data_folder.c_str(), nullptr, done);
}

}  // namespace mivora::shell
