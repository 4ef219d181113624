// The runtime loader against a stand-in runtime DLL registered in the test's
// Wine prefix (the registrations are removed again after each test).
#include <windows.h>

#include <WebView2.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "com.h"
#include "webview2_loader.h"

namespace mivora::shell {
namespace {

// The channels' registrations, as Microsoft's installer writes them.
enum Channel { kStable, kBeta, kDev, kCanary };
// The entries are indexed by Channel, so their order must follow the enum: kChannelKeys[kDev] is
// index 2, the third string. A new channel needs an entry in the same place here, or register_at
// writes under another channel's key.
constexpr const wchar_t* kChannelKeys[] = {
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};
// The root of the policy keys, used under both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER. A setting
// is a subkey here and its values are named by program, so "ReleaseChannelPreference for *" is the
// value "*" in the subkey ReleaseChannelPreference.
constexpr const wchar_t* kPolicies = L"Software\\Policies\\Microsoft\\Edge\\WebView2";
// The environment belongs to the whole test process, so a variable that one test sets would still
// be there in the next. remove_registrations clears exactly the names in this list; a test that
// sets another variable has to add it here.
constexpr const wchar_t* kVariables[] = {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                                         L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"WEBVIEW2_RELEASE_CHANNELS",
                                         L"WEBVIEW2_USER_DATA_FOLDER"};
// HKEY_LOCAL_MACHINE\Software has separate 32-bit and 64-bit views on 64-bit Windows. Naming the
// view in each call makes the tests independent of the bitness they are built for.
constexpr REGSAM k32BitView = KEY_WOW64_32KEY;
constexpr REGSAM k64BitView = KEY_WOW64_64KEY;

// A null module means the running test program. The returned size leaves out the terminator, so it
// is the exact length of the string.
std::wstring own_path() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, size);
}
// The folder comes without its closing backslash; install() adds one before the DLL's name.
std::wstring own_folder() {
  const std::wstring path = own_path();
  return path.substr(0, path.find_last_of(L'\\'));
}
// The file name with its extension, which is what the policies use as a value name for one
// program. Tests take it from here, so they still hold when the test program is renamed.
std::wstring own_file_name() {
  const std::wstring path = own_path();
  return path.substr(path.find_last_of(L'\\') + 1);
}
// Cuts each UTF-16 unit to one char, which is right for ASCII alone. That covers the version
// numbers and folder names made here, and lets wide paths be compared with search.problem, which
// is narrow text.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The fixture for the tests that call find_runtime(). A test first makes runtime folders with
// install(), then announces them with register_at(), a policy or a variable, and then searches.
// The registry and the environment are shared by the whole process and beyond, so tests of this
// fixture cannot run side by side in one Wine prefix.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing before the test as well as after it means that registrations left by a run that
    // ended abruptly, without reaching TearDown, cannot decide a search.
    remove_registrations();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // A folder of this test's own: no test sees another's runtime files.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // GetTempPathW returns a path that ends in a backslash, so the name is appended directly.
    // Process 1234 running RefusesARuntimeTooOld gets mivora-loader-1234-RefusesARuntimeTooOld in
    // the temporary folder.
    root_ = std::wstring(temp) + L"mivora-loader-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::wstring(name.begin(), name.end());
    CreateDirectoryW(root_.c_str(), nullptr);
  }
  void TearDown() override { remove_registrations(); }

  // Results are ignored because a missing key is the usual case: most tests register at one or two
  // of the places. Being static and free of root_, it can also be called in the middle of a test
  // to start a table's next case from nothing.
  static void remove_registrations() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (const wchar_t* key : kChannelKeys) {
        // RegDeleteKeyExW removes one key together with its values, and works on the view it is
        // given, so both views are visited. The parent keys stay in place.
        for (REGSAM view : {k32BitView, k64BitView}) RegDeleteKeyExW(root, key, view, 0);
      }
      // The settings are subkeys of kPolicies, and a plain key deletion refuses a key that has
      // subkeys; the tree deletion takes them along.
      RegDeleteTreeW(root, kPolicies);
    }
    // A null value deletes the variable, which differs from setting it to an empty text.
    for (const wchar_t* name : kVariables) SetEnvironmentVariableW(name, nullptr);
  }

  // A runtime folder named `name`, with the stand-in DLL unless `with_dll` is false.
  std::wstring install(const std::wstring& name, bool with_dll = true) {
    std::wstring folder = root_ + L"\\" + name;
    std::wstring dir = folder;
    CreateDirectoryW(dir.c_str(), nullptr);
    // CreateDirectoryW makes one level at a time, so the path grows step by step: folder,
    // folder\EBWebView, folder\EBWebView\x64. The folders are made without the DLL too, so that
    // the DLL is the one thing missing in those tests.
    for (const wchar_t* part : {L"\\EBWebView", L"\\x64"}) {
      dir += part;
      CreateDirectoryW(dir.c_str(), nullptr);
    }
    if (with_dll) {
      const std::wstring standin = own_folder() + L"\\standin_runtime.dll";
      // FALSE lets the copy replace an existing file. The table tests install the same version
      // again in case after case, and would fail on the second one otherwise.
      EXPECT_TRUE(CopyFileW(standin.c_str(), (dir + L"\\EmbeddedBrowserWebView.dll").c_str(), FALSE));
    }
    // The folder itself is returned, not the x64 folder inside it, because that is what a
    // registration or an override names. Its last part doubles as the version the tests expect: a
    // folder 120.0.2903.40 is found as version 120.0.2903.40.
    return folder;
  }

  // Registers a folder without checking that it holds a runtime, which the tests for a missing DLL
  // rely on. The ASSERT inside leaves this helper and not the test that called it, so after a
  // failure the test runs on to its own checks.
  static void register_at(HKEY root, REGSAM view, const std::wstring& folder, Channel channel = kStable) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, kChannelKeys[channel], 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value is in bytes and includes the terminator: a path of 20 characters
    // is written as 21 * 2 = 42 bytes.
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  // A group policy of the platform: a value named by a program's file name, or "*".
  static void set_policy(HKEY root, const wchar_t* setting, const std::wstring& name, const std::wstring& text) {
    HKEY key = nullptr;
    // No registry view is named here, unlike in register_at: policies are written in the default
    // view of the test process, the same one remove_registrations clears.
    ASSERT_EQ(RegCreateKeyExW(root, (std::wstring(kPolicies) + L"\\" + setting).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  // The same place as set_policy but stored as a REG_DWORD, since an administrator's tool may
  // write a number where another writes the text "1".
  static void set_policy_number(HKEY root, const wchar_t* setting, const std::wstring& name, DWORD number) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, (std::wstring(kPolicies) + L"\\" + setting).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
  }

  // Has to spell the same layout that install() creates; the two change together.
  static std::wstring dll_in(const std::wstring& folder) { return folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"; }

  std::wstring root_;
};

TEST_F(Loader, FindsAMachineWideRuntime) {
  const auto folder = install(L"120.0.2903.40");
  register_at(HKEY_LOCAL_MACHINE, k32BitView, folder);
  const auto search = find_runtime();
  ASSERT_TRUE(search.runtime) << search.problem;
  EXPECT_EQ(search.runtime->version, L"120.0.2903.40");
  EXPECT_EQ(search.runtime->dll_path, dll_in(folder));
  EXPECT_FALSE(search.runtime->fixed_version);
}

// Which of several installed runtimes is used: the channels from the most
// stable on (machine-wide before the user's within each), or from the least
// stable when the release channel preference is 1.
TEST_F(Loader, ChoosesAmongTheInstalledChannels) {
  struct Registration {
    HKEY root;
    Channel channel;
    const wchar_t* version;
  };
  struct Preference {
    const wchar_t* variable;  // WEBVIEW2_RELEASE_CHANNEL_PREFERENCE, or null
    const wchar_t* policy;    // the ReleaseChannelPreference policy for "*", or null
  };
  const struct {
    const char* name;
    std::vector<Registration> registered;
    Preference preference;
    const wchar_t* chosen;
  } cases[] = {
      {"the user's stable runtime", {{HKEY_CURRENT_USER, kStable, L"121.0.2277.83"}}, {}, L"121.0.2277.83"},
      {"machine-wide before the user's",
       {{HKEY_CURRENT_USER, kStable, L"130.0.2849.80"}, {HKEY_LOCAL_MACHINE, kStable, L"120.0.2903.40"}}, {}, L"120.0.2903.40"},
      {"Beta alone", {{HKEY_LOCAL_MACHINE, kBeta, L"131.0.2903.9"}}, {}, L"131.0.2903.9"},
      {"Dev alone, for this user", {{HKEY_CURRENT_USER, kDev, L"132.0.2917.0"}}, {}, L"132.0.2917.0"},
      {"Canary alone", {{HKEY_LOCAL_MACHINE, kCanary, L"133.0.2950.0"}}, {}, L"133.0.2950.0"},
      {"stable before Beta, whatever the place",
       {{HKEY_LOCAL_MACHINE, kBeta, L"131.0.2903.9"}, {HKEY_CURRENT_USER, kStable, L"120.0.2903.40"}}, {}, L"120.0.2903.40"},
      {"Dev before Canary", {{HKEY_LOCAL_MACHINE, kCanary, L"133.0.2950.0"}, {HKEY_LOCAL_MACHINE, kDev, L"132.0.2917.0"}}, {},
       L"132.0.2917.0"},
      {"a stable runtime too old gives way to Beta",
       {{HKEY_LOCAL_MACHINE, kStable, L"100.0.1185.36"}, {HKEY_LOCAL_MACHINE, kBeta, L"131.0.2903.9"}}, {}, L"131.0.2903.9"},
      {"preference 1: Canary first",
       {{HKEY_LOCAL_MACHINE, kStable, L"120.0.2903.40"}, {HKEY_LOCAL_MACHINE, kCanary, L"133.0.2950.0"}}, {L"1", nullptr},
       L"133.0.2950.0"},
      {"preference 1: Dev before Beta",
       {{HKEY_LOCAL_MACHINE, kStable, L"120.0.2903.40"}, {HKEY_LOCAL_MACHINE, kBeta, L"131.0.2903.9"},
        {HKEY_LOCAL_MACHINE, kDev, L"132.0.2917.0"}}, {L"1", nullptr}, L"132.0.2917.0"},
      {"preference 0: stable first",
       {{HKEY_LOCAL_MACHINE, kStable, L"120.0.2903.40"}, {HKEY_LOCAL_MACHINE, kCanary, L"133.0.2950.0"}}, {L"0", nullptr},
       L"120.0.2903.40"},
      {"the policy's preference 1",
       {{HKEY_LOCAL_MACHINE, kStable, L"120.0.2903.40"}, {HKEY_LOCAL_MACHINE, kCanary, L"133.0.2950.0"}}, {nullptr, L"1"},
       L"133.0.2950.0"},
      {"the variable decides over the policy",
       {{HKEY_LOCAL_MACHINE, kStable, L"120.0.2903.40"}, {HKEY_LOCAL_MACHINE, kCanary, L"133.0.2950.0"}}, {L"0", L"1"},
       L"120.0.2903.40"},
  };
  for (const auto& c : cases) {
    // Puts the case's name into the message of a failure inside the loop, where the line number
    // would be the same for all cases.
    SCOPED_TRACE(c.name);
    // Runtime folders of earlier cases stay on disk under root_; without a registration they must
    // not be found, so clearing the registrations is enough to start over.
    remove_registrations();
    for (const auto& r : c.registered) register_at(r.root, k32BitView, install(r.version), r.channel);
    if (c.preference.variable != nullptr) SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", c.preference.variable);
    if (c.preference.policy != nullptr) set_policy(HKEY_LOCAL_MACHINE, L"ReleaseChannelPreference", L"*", c.preference.policy);
    const auto search = find_runtime();
    // Without a runtime the next lines would read an empty optional, so this ends the test,
    // including the cases after this one.
    ASSERT_TRUE(search.runtime) << search.problem;
    EXPECT_EQ(narrow(search.runtime->version), narrow(c.chosen));
    // The path is checked besides the version, so that a right version paired with another
    // runtime's DLL would show.
    EXPECT_EQ(search.runtime->dll_path, dll_in(root_ + L"\\" + c.chosen));
  }
}

TEST_F(Loader, ThePolicysPreferenceAsANumber) {
  register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"120.0.2903.40"), kStable);
  register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"131.0.2903.9"), kBeta);
  // Differs from the table above in three ways at once: a number instead of text, the user's hive,
  // and the program's own file name instead of "*". With stable and Beta registered, least stable
  // first gives Beta, 131.0.2903.9.
  set_policy_number(HKEY_CURRENT_USER, L"ReleaseChannelPreference", own_file_name(), 1);
  const auto search = find_runtime();
  ASSERT_TRUE(search.runtime) << search.problem;
  EXPECT_EQ(search.runtime->version, L"131.0.2903.9");
}

// The documented names of the search order and the channels to look at, as
// variables and as policies: the variable decides over the policy.
TEST_F(Loader, TheSearchKindAndTheReleaseChannels) {
  // The channel numbers in the texts match the enum: 0 stable, 1 Beta, 2 Dev, 3 Canary. The list
  // chooses which channels count and not their order: "2,1" still gives Beta (131) with the
  // default order, and "1,2" gives Dev (132) once the search kind is 1.
  const struct {
    const char* name;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> variables;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> policies;  // for "*"
    const wchar_t* chosen;  // null: none found
  } cases[] = {
      {"search kind 1: Canary first", {{L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"1"}}, {}, L"133.0.2950.0"},
      {"the search kind decides over the older preference",
       {{L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"0"}, {L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"}}, {}, L"120.0.2903.40"},
      {"the search kind's policy", {}, {{L"ChannelSearchKind", L"1"}}, L"133.0.2950.0"},
      {"only Beta and Dev", {{L"WEBVIEW2_RELEASE_CHANNELS", L"2,1"}}, {}, L"131.0.2903.9"},
      {"only Beta and Dev, least stable first",
       {{L"WEBVIEW2_RELEASE_CHANNELS", L"1,2"}, {L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"1"}}, {}, L"132.0.2917.0"},
      {"the channels' policy", {}, {{L"ReleaseChannels", L"3"}}, L"133.0.2950.0"},
      {"the variable decides over the policy", {{L"WEBVIEW2_RELEASE_CHANNELS", L"1"}}, {{L"ReleaseChannels", L"3"}},
       L"131.0.2903.9"},
      {"an entry that is no channel counts as stable", {{L"WEBVIEW2_RELEASE_CHANNELS", L"7,x"}}, {}, L"120.0.2903.40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove_registrations();
    // All four channels are registered in each case, so the version found depends on the variables
    // and policies alone. Dev is registered for the user and the others machine-wide, so the order
    // of channels is also seen to come before the place.
    register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"120.0.2903.40"), kStable);
    register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"131.0.2903.9"), kBeta);
    register_at(HKEY_CURRENT_USER, k32BitView, install(L"132.0.2917.0"), kDev);
    register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"133.0.2950.0"), kCanary);
    for (const auto& [name, value] : c.variables) SetEnvironmentVariableW(name, value);
    for (const auto& [setting, value] : c.policies) set_policy(HKEY_LOCAL_MACHINE, setting, L"*", value);
    const auto search = find_runtime();
    ASSERT_TRUE(search.runtime) << search.problem;
    EXPECT_EQ(narrow(search.runtime->version), narrow(c.chosen));
  }
  // Only Canary wanted, and none installed: no runtime, though others are.
  remove_registrations();
  // A list that names Canary alone must not fall back to the stable runtime that is installed.
  register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"120.0.2903.40"), kStable);
  SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNELS", L"3");
  EXPECT_FALSE(find_runtime().runtime);
}

// The user data folder the platform's override names: the variable, else the
// policy for this program, never the one for every program.
TEST_F(Loader, TheUserDataFolderOverride) {
  // The steps build on each other without clearing in between: the policy for "*" is still there
  // when the program's own is added, and both are there when the variable is set, so each answer
  // also shows what wins over what.
  EXPECT_FALSE(user_data_folder_override());
  set_policy(HKEY_LOCAL_MACHINE, L"UserDataFolder", L"*", L"C:\\for-all");
  EXPECT_FALSE(user_data_folder_override());
  set_policy(HKEY_CURRENT_USER, L"UserDataFolder", own_file_name(), L"C:\\for-me");
  EXPECT_EQ(user_data_folder_override(), L"C:\\for-me");
  SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", L"D:\\data");
  EXPECT_EQ(user_data_folder_override(), L"D:\\data");
}

// A fixed-version runtime named by the platform's override is used in place of
// any installed one, and only it: without its DLL there is no runtime.
TEST_F(Loader, AFixedVersionRuntimeNamedByTheOverrides) {
  // A policy is written as "value name=folder", where "@" stands for the test program's own file
  // name, which is not known before the test runs. Folders are names under root_.
  const struct {
    const char* name;
    const wchar_t* variable;                       // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER's folder, or null
    std::vector<std::pair<HKEY, std::wstring>> policies;  // BrowserExecutableFolder: value name -> folder
    const wchar_t* chosen;                         // the folder used, or null for none
    const char* problem;
  } cases[] = {
      {"the variable", L"fixed-a", {}, L"fixed-a", ""},
      {"the policy for every program", nullptr, {{HKEY_LOCAL_MACHINE, L"*=fixed-a"}}, L"fixed-a", ""},
      {"the policy for this program before the one for all", nullptr,
       {{HKEY_LOCAL_MACHINE, L"*=fixed-a"}, {HKEY_LOCAL_MACHINE, L"@=fixed-b"}}, L"fixed-b", ""},
      {"the user's policy", nullptr, {{HKEY_CURRENT_USER, L"*=fixed-b"}}, L"fixed-b", ""},
      {"the machine's policy before the user's", nullptr,
       {{HKEY_CURRENT_USER, L"*=fixed-b"}, {HKEY_LOCAL_MACHINE, L"*=fixed-a"}}, L"fixed-a", ""},
      {"the variable before the policy", L"fixed-b", {{HKEY_LOCAL_MACHINE, L"@=fixed-a"}}, L"fixed-b", ""},
      {"a variable naming a folder without the runtime", L"empty", {}, nullptr,
       "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: "},
      {"a policy naming a folder without the runtime", nullptr, {{HKEY_LOCAL_MACHINE, L"*=empty"}}, nullptr,
       "the BrowserExecutableFolder policy: "},
  };
  // An installed stable runtime, which none of these uses.
  register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"120.0.2903.40"));
  // Made once before the loop and used by several cases; the folder "empty" has the subfolders but
  // no DLL.
  install(L"fixed-a");
  install(L"fixed-b");
  install(L"empty", false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the policies alone. remove_registrations would also delete the stable registration,
    // and the cases would no longer show that an override wins over it or that a broken override
    // does not fall back to it.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) RegDeleteTreeW(root, kPolicies);
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                            c.variable != nullptr ? (root_ + L"\\" + c.variable).c_str() : nullptr);
    for (const auto& [root, entry] : c.policies) {
      // For "@=fixed-b" the name is "@", replaced by the program's file name, and the folder
      // becomes root_\fixed-b.
      const auto equals = entry.find(L'=');
      const std::wstring name = entry.substr(0, equals);
      set_policy(root, L"BrowserExecutableFolder", name == L"@" ? own_file_name() : name,
                 root_ + L"\\" + entry.substr(equals + 1));
    }
    const auto search = find_runtime();
    if (c.chosen == nullptr) {
      EXPECT_FALSE(search.runtime);
      // Looks for one run of text made of three parts: who named the folder, the full path of the
      // DLL, and " is missing". So a message that blames the wrong source fails here even when the
      // path is right.
      EXPECT_NE(search.problem.find(std::string(c.problem) + narrow(dll_in(root_ + L"\\empty")) + " is missing"),
                std::string::npos)
          << search.problem;
      continue;
    }
    ASSERT_TRUE(search.runtime) << search.problem;
    EXPECT_TRUE(search.runtime->fixed_version);
    EXPECT_EQ(narrow(search.runtime->dll_path), narrow(dll_in(root_ + L"\\" + c.chosen)));
  }
}

TEST_F(Loader, IgnoresARegistrationInThe64BitView) {
  register_at(HKEY_LOCAL_MACHINE, k64BitView, install(L"120.0.2903.40"));
  const auto search = find_runtime();
  EXPECT_FALSE(search.runtime);
  // With the runtime's files in place, the registry view is the only thing that differs from
  // FindsAMachineWideRuntime.
  EXPECT_NE(search.problem.find("machine-wide (stable): no WebView2 runtime registered"), std::string::npos)
      << search.problem;
}

TEST_F(Loader, RefusesARuntimeTooOld) {
  // The DLL is installed too, which leaves the version as the one reason to refuse this runtime.
  register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"100.0.1185.36"));
  const auto search = find_runtime();
  EXPECT_FALSE(search.runtime);
  EXPECT_NE(search.problem.find("100.0.1185.36 is too old"), std::string::npos) << search.problem;
}

TEST_F(Loader, RefusesARegistrationWhoseDllIsMissing) {
  register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"120.0.2903.40", false));
  const auto search = find_runtime();
  EXPECT_FALSE(search.runtime);
  EXPECT_NE(search.problem.find("EmbeddedBrowserWebView.dll is missing"), std::string::npos) << search.problem;
}

TEST_F(Loader, NothingRegisteredNamesEveryPlace) {
  const auto search = find_runtime();
  EXPECT_FALSE(search.runtime);
  // Four channels in two places make eight; these five name each channel at least once and both
  // kinds of place.
  for (const char* place : {"machine-wide (stable)", "this user (stable)", "machine-wide (Beta)", "this user (Dev)",
                            "this user (Canary)"}) {
    EXPECT_NE(search.problem.find(place), std::string::npos) << place << "\n" << search.problem;
  }
}

// The runtime's entry is called with the runtime's kind: 0 installed, 1 fixed-version;
// its DLL loads under the program's own library search (the system folder only).
TEST_F(Loader, StartsTheEnvironmentThroughTheRuntimesEntry) {
  // This setting is for the whole process and lasts after the test. From here on a DLL is found by
  // bare name in the system folder alone, so the runtime has to be loaded by its full path.
  ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
  for (const bool fixed : {false, true}) {
    SCOPED_TRACE(fixed ? "fixed-version" : "installed");
    remove_registrations();
    if (fixed) {
      // The two rounds use different folders on purpose: DLLs at different paths are separate
      // modules with their own globals, so the call count read below starts at zero in both
      // rounds.
      SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", install(L"fixed").c_str());
    } else {
      register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"120.0.2903.40"));
    }
    const auto search = find_runtime();
    ASSERT_TRUE(search.runtime) << search.problem;
    HRESULT answered = S_OK;
    int answers = 0;
    auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [&](HRESULT result, ICoreWebView2Environment*) {
          answered = result;
          ++answers;
          return S_OK;
        });
    // Two results are told apart here: S_OK says the runtime took the call, while the handler's
    // E_ABORT is the outcome of making the environment.
    ASSERT_EQ(create_environment(*search.runtime, L"C:\\users\\me\\AppData\\Local\\Telvaro", done.get()), S_OK);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answered, E_ABORT);

    // GetModuleHandleW finds a module that is already loaded and does not load one, so a non-null
    // answer shows that the loader loaded this very path and kept it loaded.
    HMODULE standin = GetModuleHandleW(search.runtime->dll_path.c_str());
    ASSERT_NE(standin, nullptr);
    auto calls = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(standin, "standin_calls")));
    auto type = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(standin, "standin_runtime_type")));
    auto folder = reinterpret_cast<const wchar_t* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(standin, "standin_user_data_folder")));
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(type(), fixed ? 1 : 0);
    EXPECT_STREQ(folder(), L"C:\\users\\me\\AppData\\Local\\Telvaro");
  }
}

TEST(RuntimeBuild, IsTheThirdPartOfAFourPartVersion) {
  // An empty part counts as no number: "120..2210.91" has the three dots of a four-part version
  // but still gives no build. Three or five parts are refused as well, even where the third is a
  // number.
  const struct {
    const wchar_t* version;
    std::optional<unsigned> build;
  } cases[] = {
      {L"120.0.2210.91", 2210u}, {L"1.2.3.4", 3u},       {L"120.0.2210", std::nullopt}, {L"120.0.2210.91.1", std::nullopt},
      {L"", std::nullopt},       {L"a.b.c.d", std::nullopt}, {L"120..2210.91", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runtime_build(c.version), c.build) << std::string(c.version, c.version + wcslen(c.version));
  }
}

}  // namespace
}  // namespace mivora::shell
