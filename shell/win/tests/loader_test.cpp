// The runtime loader against a stand-in runtime DLL registered in the test's
// Wine prefix (the registrations are removed again after each test).
#include <windows.h>

#include <WebView2.h>

#include <gtest/gtest.h>

#include <string>

#include "com.h"
#include "webview2_loader.h"

namespace mivora::shell {
namespace {

constexpr const wchar_t* kKey =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr REGSAM k32BitView = KEY_WOW64_32KEY;
constexpr REGSAM k64BitView = KEY_WOW64_64KEY;

std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, size);
  return text.substr(0, text.find_last_of(L'\\'));
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    remove_registrations();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // A folder of this test's own: no test sees another's runtime files.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = std::wstring(temp) + L"mivora-loader-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::wstring(name.begin(), name.end());
    CreateDirectoryW(root_.c_str(), nullptr);
  }
  void TearDown() override { remove_registrations(); }

  static void remove_registrations() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (REGSAM view : {k32BitView, k64BitView}) RegDeleteKeyExW(root, kKey, view, 0);
    }
  }

  // A runtime folder named by `version`, with the stand-in DLL unless `with_dll` is false.
  std::wstring install(const std::wstring& version, bool with_dll = true) {
    std::wstring folder = root_ + L"\\" + version;
    std::wstring dir = folder;
    CreateDirectoryW(dir.c_str(), nullptr);
    for (const wchar_t* part : {L"\\EBWebView", L"\\x64"}) {
      dir += part;
      CreateDirectoryW(dir.c_str(), nullptr);
    }
    if (with_dll) {
      const std::wstring standin = own_folder() + L"\\standin_runtime.dll";
      EXPECT_TRUE(CopyFileW(standin.c_str(), (dir + L"\\EmbeddedBrowserWebView.dll").c_str(), FALSE));
    }
    return folder;
  }

  static void register_at(HKEY root, REGSAM view, const std::wstring& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, kKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  std::wstring root_;
};

TEST_F(Loader, FindsAMachineWideRuntime) {
  const auto folder = install(L"120.0.2903.40");
  register_at(HKEY_LOCAL_MACHINE, k32BitView, folder);
  const auto search = find_runtime();
  ASSERT_TRUE(search.runtime) << search.problem;
  EXPECT_EQ(search.runtime->version, L"120.0.2903.40");
  EXPECT_EQ(search.runtime->dll_path, folder + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

TEST_F(Loader, FindsARuntimeInstalledForThisUserOnly) {
  const auto folder = install(L"121.0.2277.83");
  register_at(HKEY_CURRENT_USER, k32BitView, folder);
  const auto search = find_runtime();
  ASSERT_TRUE(search.runtime) << search.problem;
  EXPECT_EQ(search.runtime->version, L"121.0.2277.83");
}

TEST_F(Loader, PrefersTheMachineWideRuntime) {
  register_at(HKEY_CURRENT_USER, k32BitView, install(L"130.0.2849.80"));
  register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"120.0.2903.40"));
  const auto search = find_runtime();
  ASSERT_TRUE(search.runtime) << search.problem;
  EXPECT_EQ(search.runtime->version, L"120.0.2903.40");
}

TEST_F(Loader, IgnoresARegistrationInThe64BitView) {
  register_at(HKEY_LOCAL_MACHINE, k64BitView, install(L"120.0.2903.40"));
  const auto search = find_runtime();
  EXPECT_FALSE(search.runtime);
  EXPECT_NE(search.problem.find("machine-wide: no WebView2 runtime registered"), std::string::npos) << search.problem;
}

TEST_F(Loader, RefusesARuntimeTooOld) {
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

TEST_F(Loader, NothingRegisteredNamesBothPlaces) {
  const auto search = find_runtime();
  EXPECT_FALSE(search.runtime);
  EXPECT_NE(search.problem.find("machine-wide"), std::string::npos);
  EXPECT_NE(search.problem.find("this user"), std::string::npos);
}

TEST_F(Loader, StartsTheEnvironmentThroughTheRuntimesEntry) {
  register_at(HKEY_LOCAL_MACHINE, k32BitView, install(L"120.0.2903.40"));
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
  ASSERT_EQ(create_environment(*search.runtime, L"C:\\users\\me\\AppData\\Local\\Telvaro", done.get()), S_OK);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(answered, E_ABORT);

  HMODULE standin = GetModuleHandleW(search.runtime->dll_path.c_str());
  ASSERT_NE(standin, nullptr);
  auto calls = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(standin, "standin_calls")));
  auto type = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(standin, "standin_runtime_type")));
  auto folder = reinterpret_cast<const wchar_t* (*)()>(
      reinterpret_cast<void*>(GetProcAddress(standin, "standin_user_data_folder")));
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(type(), 0);  // an installed runtime
  EXPECT_STREQ(folder(), L"C:\\users\\me\\AppData\\Local\\Telvaro");
}

TEST(RuntimeBuild, IsTheThirdPartOfAFourPartVersion) {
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
