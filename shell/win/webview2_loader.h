#pragma once

// Finding and starting the WebView2 runtime without Microsoft's loader DLL, so
// the program needs no file beside it but the encoder.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace mivora::shell {

// The oldest runtime the host works with, by the third part of its version
// ("120.0.2210.91" is build 2210): the first with every interface the host
// uses (the drop's ICoreWebView2File among them).
inline constexpr unsigned kMinimumRuntimeBuild = 1774;

// A runtime to start.
struct Runtime {
  std::wstring version;   // e.g. "120.0.2210.91"; empty for a fixed-version runtime
  std::wstring dll_path;  // <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll
  bool fixed_version = false;  // a folder named by the platform's override, not an installed channel
};

// The search's outcome: the runtime to use, or why there is none (one line per
// place looked at, for standard error).
struct RuntimeSearch {
  std::optional<Runtime> runtime;
  std::string problem;
};

// Looks where Microsoft's own loader looks, and reads nothing of Mivora's own:
//  - a fixed-version runtime's folder, from the variable
//    WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, else from the BrowserExecutableFolder
//    policy (machine-wide, then the user's; a value named by the program's
//    file name, then "*"). A folder named so is used or the search fails: no
//    installed runtime is used in its place;
//  - else the installed channels, stable, Beta, Dev, Canary, in that order, or
//    the reverse when WEBVIEW2_CHANNEL_SEARCH_KIND (or its older name
//    WEBVIEW2_RELEASE_CHANNEL_PREFERENCE; else the ChannelSearchKind, then
//    the ReleaseChannelPreference policy) is 1; only those that
//    WEBVIEW2_RELEASE_CHANNELS (else the ReleaseChannels policy) lists, when
//    set (release_channels); each in the registration of the runtime's
//    installer, machine-wide first, then the user's, in the registry's 32-bit
//    view. A registration counts when its version is at least
//    kMinimumRuntimeBuild and its DLL exists.
RuntimeSearch find_runtime();

// The build number of a runtime version text (its third part), or nullopt
// when the text is not four dot-separated numbers.
std::optional<unsigned> runtime_build(std::wstring_view version);

// The channels a list such as "0,2" names, as a mask (bit 0 stable, 1 Beta,
// 2 Dev, 3 Canary); an entry that is no channel's number counts as stable.
unsigned release_channels(std::wstring_view list);

// The user data folder the platform's override names, if any: the variable
// WEBVIEW2_USER_DATA_FOLDER, else the UserDataFolder policy for this
// program's file name (never the one for "*").
std::optional<std::wstring> user_data_folder_override();

// Loads the runtime's DLL and starts creating an environment whose user data
// goes to `user_data_folder`; `done` is called on this thread's message loop.
// A failure to start is returned (and `done` is not called).
HRESULT create_environment(const Runtime& runtime, const std::wstring& user_data_folder,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace mivora::shell
