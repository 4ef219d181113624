// The file dialogs and the opener under Wine, driven from a helper thread the
// way a person would: it waits for the dialog, types into its file name box
// and presses a button. Needs a display (the test runs under Xvfb).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "dialogs.h"
#include "opener.h"
#include "text.h"

namespace mivora::shell {

namespace {

using nlohmann::json;

std::wstring temp_folder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"mivora-dialogs-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name;
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

void touch(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

BOOL CALLBACK find_edit(HWND child, LPARAM out) {
  wchar_t type[32];
  GetClassNameW(child, type, 32);
  if (lstrcmpiW(type, L"Edit") == 0 && IsWindowVisible(child)) {
    *reinterpret_cast<HWND*>(out) = child;
    return FALSE;
  }
  return TRUE;
}

// Waits on its own thread for the dialog titled `title`; then types `name`
// into its file name box and presses OK, or presses Cancel when `name` is
// empty.
class Person {
 public:
  Person(std::wstring title, std::optional<std::wstring> name)
      : thread_([this, title = std::move(title), name = std::move(name)] { act(title, name); }) {}
  ~Person() { thread_.join(); }
  bool found() const { return found_; }
  bool stuck() const { return stuck_; }

 private:
  void act(const std::wstring& title, const std::optional<std::wstring>& name) {
    HWND dialog = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dialog == nullptr && std::chrono::steady_clock::now() < deadline) {
      dialog = FindWindowW(L"#32770", title.c_str());
      if (dialog == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (dialog == nullptr) return;
    found_ = true;
    if (!name) {
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return;
    }
    // The name is typed again should the dialog still have been setting itself
    // up (it fills its boxes after it appears); a dialog that does not take it
    // (it shows a message instead) is closed, so the test fails rather than
    // waits forever.
    for (int attempt = 0; attempt < 5 && IsWindow(dialog); ++attempt) {
      HWND edit = nullptr;
      EnumChildWindows(dialog, find_edit, reinterpret_cast<LPARAM>(&edit));
      if (edit != nullptr) SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name->c_str()));
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      for (int i = 0; i < 30 && IsWindow(dialog); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!IsWindow(dialog)) return;
    stuck_ = true;
    while (IsWindow(dialog)) {
      HWND popup = GetLastActivePopup(dialog);
      PostMessageW(popup != nullptr ? popup : dialog, WM_COMMAND, IDCANCEL, 0);
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  std::atomic<bool> found_{false};
  std::atomic<bool> stuck_{false};
  std::thread thread_;
};

json open_dialog(const json& args, const std::wstring& title, std::optional<std::wstring> typed) {
  json answer = "unanswered";
  {
    Person person(title, std::move(typed));
    dialog_open(nullptr, args, [&](Reply reply) { answer = reply.error ? json(*reply.error) : reply.value; });
    EXPECT_TRUE(person.found()) << "no dialog titled as asked";
    EXPECT_FALSE(person.stuck()) << "the dialog did not take the typed name";
  }
  return answer;
}

TEST(FileDialog, ReturnsTheChosenFilesInTheOrderChosen) {
  const auto folder = temp_folder(L"order");
  for (const wchar_t* name : {L"a.mp4", L"b.MKV", L"c.mov"}) touch(folder + L"\\" + name);
  const json args = {{"multiple", true},
                     {"title", "Pick in order"},
                     {"defaultPath", *utf8(folder)},
                     {"filters", {{{"name", "Video"}, {"extensions", {"mp4", "mkv", "mov"}}}}}};
  const json answer = open_dialog(args, L"Pick in order", L"\"c.mov\" \"a.mp4\" \"b.MKV\"");
  const std::string base = *utf8(folder) + "\\";
  EXPECT_EQ(answer, json({base + "c.mov", base + "a.mp4", base + "b.MKV"}));
}

TEST(FileDialog, ReturnsANameOutsideAsciiAsUtf8) {
  const auto folder = temp_folder(L"unicode");
  const std::wstring name = L"\u00c9t\u00e9 \u8996\u983b.mp4";
  touch(folder + L"\\" + name);
  const json args = {{"title", "Pick one"}, {"defaultPath", *utf8(folder)}};
  const json answer = open_dialog(args, L"Pick one", name);
  EXPECT_EQ(answer, json(*utf8(folder) + "\\\xC3\x89t\xC3\xA9 \xE8\xA6\x96\xE9\xA0\xBB.mp4"));
}

TEST(FileDialog, PicksOneFolder) {
  const auto folder = temp_folder(L"folder");
  CreateDirectoryW((folder + L"\\out").c_str(), nullptr);
  const json args = {{"directory", true}, {"title", "Pick a folder"}, {"defaultPath", *utf8(folder)}};
  const json answer = open_dialog(args, L"Pick a folder", folder + L"\\out");
  EXPECT_EQ(answer, json(*utf8(folder + L"\\out")));
}

TEST(FileDialog, CancelAnswersNull) {
  for (bool multiple : {false, true}) {
    const json args = {{"multiple", multiple}, {"title", "Cancel me"}};
    EXPECT_EQ(open_dialog(args, L"Cancel me", std::nullopt), json(nullptr)) << "multiple " << multiple;
  }
}

// The opener hands allowed addresses to the default handler, which the test
// replaces with the recorder built beside it.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t self[MAX_PATH];
    const DWORD size = GetModuleFileNameW(nullptr, self, MAX_PATH);
    folder_ = std::wstring(self, size);
    folder_ = folder_.substr(0, folder_.find_last_of(L'\\'));
    log_ = folder_ + L"\\opened-urls.txt";
    DeleteFileW(log_.c_str());
    // In Wine the classes of the machine decide (the user's do not override them).
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    wchar_t old[1024];
    DWORD bytes = sizeof old;
    if (RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &bytes) == ERROR_SUCCESS) {
      old_handler_ = std::wstring(old, wcsnlen(old, bytes / sizeof(wchar_t)));
    }
    set_handler(key, L"\"" + folder_ + L"\\url_recorder.exe\" \"%1\"");
    RegCloseKey(key);
  }
  void TearDown() override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (old_handler_) {
      set_handler(key, *old_handler_);
    } else {
      RegDeleteValueW(key, nullptr);
    }
    RegCloseKey(key);
  }

  static void set_handler(HKEY key, const std::wstring& command) {
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  }

  // The recorder's log once it holds a whole line (or whatever it holds after 30 s).
  std::string recorded() const {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(log_.c_str());
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (text.find('\n') != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return text;
  }

  static constexpr const wchar_t* kKey = L"Software\\Classes\\https\\shell\\open\\command";
  std::optional<std::wstring> old_handler_;
  std::wstring folder_;
  std::wstring log_;
};

TEST_F(Opener, OpensAnAllowedAddressWithItsDefaultHandler) {
  Host host;
  std::optional<Reply> answer;
  // The scheme in any case; the handler gets it in lower case, the rest as it was.
  opener_open_url(host, {{"url", "HTTPS://example.com/a?B=c"}}, [&](Reply reply) { answer = std::move(reply); });
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->error) << *answer->error;
  EXPECT_EQ(recorded(), "https://example.com/a?B=c\n");
}

TEST_F(Opener, RefusesAFileAddress) {
  Host host;
  std::optional<Reply> answer;
  opener_open_url(host, {{"url", "file:///C:/windows/win.ini"}}, [&](Reply reply) { answer = std::move(reply); });
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->error);
  EXPECT_EQ(*answer->error, "Not allowed to open url file:///C:/windows/win.ini");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(GetFileAttributesW(log_.c_str()), INVALID_FILE_ATTRIBUTES) << "something was opened";
}

}  // namespace

// The opener writes a test build's trace line through the program, which this
// test does not link: here the line goes nowhere.
void trace(const std::string&) {}

}  // namespace mivora::shell

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
