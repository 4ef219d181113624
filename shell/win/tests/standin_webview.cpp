// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll that the
// real mivora.exe runs against under Wine. It implements the interfaces and
// methods the host calls or handles, records what the host does with them,
// and takes orders from a test driver: at start it connects to
// 127.0.0.1:MIVORA_STANDIN_PORT and reads one JSON object a line, answering
// each with one line. The orders that touch the web view run on the host's UI
// thread (the thread that created the environment), as the runtime's events
// do; "windows", "press", "processes" and "taskbar_created" run at once on the driver's thread,
// so that they answer while a modal dialog holds the UI thread.
//
// MIVORA_STANDIN_MODE, a comma-separated list, changes the runtime:
//   legacy                  only the first version of each interface (no
//                           ICoreWebView2_N, Settings2+, Controller2+, ...)
//   silent-environment      the environment is never created (no answer)
//   silent-controller       the controller is never created (no answer)
//   fail-environment=H:N    the first N environments fail with HRESULT H (hex)
//   fail-controller=H:N     the first N controllers fail with HRESULT H
//                           (no :N: every one, for good)
//   hold-load               a navigation completes only on the "complete" order
//   busy-folder=MS          the user data folder is still in use (by a previous
//                           instance's browser process, closing) for MS ms after
//                           the first environment was asked for: environments
//                           fail with HRESULT_FROM_WIN32(ERROR_BUSY) till then
//   late-controller=MS      the controller is created MS ms after it is asked for
//
// As the runtime does:
//  - every call on a view, its settings, controller or environment from
//    another thread than the one that created the environment fails with
//    RPC_E_WRONG_THREAD; every call on one whose controller was closed or
//    whose browser process exited fails with
//    HRESULT_FROM_WIN32(ERROR_INVALID_STATE), and no event of theirs fires;
//  - the user data folder is created with the environment: E_ACCESSDENIED
//    where that is not allowed, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) where a
//    file has its name;
//  - its work runs in turns of the UI thread's loop, one at a time: while a
//    handler of the host's runs a loop of its own, no event comes;
//  - a navigation's events come over several turns (starting; the document
//    asked of the host; content loading; completed, unsuccessful with the
//    status for a 4xx or 5xx answer); a page process that ends is followed by
//    the runtime's error page (its own navigation); and a page that hangs
//    (the "hang" order) is reported unresponsive again every few seconds
//    until it responds, its process ends, or the host reloads or navigates.
// MIVORA_STANDIN_LOG names a file that gets one line per notable call (it
// outlives the process, for what happens while it ends).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_stubs.h"

namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------
// Text and records.

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "";
  // With a length of -1 the size includes the terminator: "abc" gives 4 and a string of 3. The
  // second call writes those 4 bytes, the last of them onto the string's own terminator. A size of
  // 1 is the empty text, which needs no second call.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// UTF-8 to UTF-16.
std::wstring wide(const std::string& text) {
  // The length is passed explicitly, so no terminator is counted and a NUL inside the text is
  // kept. For an empty text both calls return 0 and the result is empty.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A driver sends a path either as a JSON string or as an array of numbers: [67, 58] gives "C:".
// The array form goes around UTF-8, so the path reaches the host unit for unit.
std::wstring wide_from(const json& value) {
  if (value.is_array()) {  // UTF-16 code units, for texts UTF-8 cannot carry (a lone surrogate)
    std::wstring out;
    for (const auto& unit : value) out += static_cast<wchar_t>(unit.get<int>());
    return out;
  }
  return wide(value.get<std::string>());
}

// COM hands texts out in memory that the caller frees with CoTaskMemFree, so it has to come from
// CoTaskMemAlloc. The copied size includes the terminator. Null means out of memory, which give()
// turns into an error.
LPWSTR co_text(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// Answers a getter that returns text: the caller owns the copy. It is chosen over the template
// below for LPWSTR with a std::wstring.
HRESULT give(LPWSTR* out, const std::wstring& text) {
  if (out == nullptr) return E_POINTER;
  *out = co_text(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Answers a getter that returns a plain value. T has to come out the same from both arguments,
// which is why callers write static_cast<BOOL>(...) for a bool: BOOL is an int, and the mix would
// not compile. It takes no reference on a pointer it stores.
template <typename T>
HRESULT give(T* out, T value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// JSON strings carry UTF-8, and a response's body may be other bytes, so bodies are reported in
// base64.
std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, read as four groups of 6 bits from the top: "Man" is
    // 0x4D616E, giving 19, 22, 5, 46, which are T, W, F, u. The casts keep bytes above 0x7F from
    // being sign-extended.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
  }
  // What is left after the loop is zero, one or two bytes, filled up with zero bits and marked by
  // "=": "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// The settings of the run, filled once by read_mode() before the first environment is answered.
// The defaults make a runtime that answers promptly and supports the newer interfaces.
struct Mode {
  bool legacy = false;
  bool silent_environment = false;
  bool silent_controller = false;
  bool hold_load = false;
  HRESULT fail_environment = S_OK;
  // Compared with the running number of the call: with 2, environments 1 and 2 fail and the third
  // is created. Zero means none fails.
  int fail_environment_times = 0;
  HRESULT fail_controller = S_OK;
  int fail_controller_times = 0;
  // A zero here and in the next field turns that delay off.
  DWORD busy_folder_ms = 0;
  DWORD late_controller_ms = 0;
};
Mode g_mode;

// Everything the host did that a test asks about. UI thread only.
json g_record = {
    {"calls", json::array()},       {"settings", json::object()}, {"filters", json::array()},
    {"navigations", json::array()}, {"reloads", 0},               {"scripts", json::array()},
    {"bounds", json::array()},      {"visible", json::array()},   {"posted", json::array()},
    {"parent_moved", 0},            {"focus_moves", 0},           {"closed", false},
    {"environments", 0},            {"controllers", 0},           {"executed_scripts", json::array()},
    {"refused", json::array()},     {"rejected_posts", json::array()}, {"page_loads", json::array()},
};

// Each environment starts a generation of objects; those of a generation
// whose controller was closed or whose browser process exited are gone.
constexpr HRESULT kInvalidState = static_cast<HRESULT>(0x8007139F);
// Empty when no log was asked for; note() then keeps to g_record.
std::wstring g_log_path;

// Adds one line to the history in "calls", in the order things happened, so that a test can check
// one call came before another. The counters and lists elsewhere in g_record do not show that
// order between them.
void note(const std::string& call) {
  g_record["calls"].push_back(call);
  if (g_log_path.empty()) return;
  // Opened and closed again for each line, so that lines already written are in the file however
  // the process ends. FILE_APPEND_DATA puts each write at the end, and OPEN_ALWAYS keeps the lines
  // of an earlier process in the same file.
  HANDLE file = CreateFileW(g_log_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string line = call + "\n";
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

// ---------------------------------------------------------------------------
// The UI thread: a message-only window that runs posted work.

HWND g_ui = nullptr;
// Messages from WM_APP on are free for a program's own use. The LPARAM of this one carries a
// heap-allocated function that the receiver owns.
constexpr UINT kRun = WM_APP + 7;
std::map<UINT_PTR, std::function<void()>> g_timed;  // after()'s work, by timer id

// One turn of the runtime's work (its events and answers) runs at a time:
// while a handler of the host's runs a loop of its own (a modal dialog, which
// the host must never open there), the turns that loop dispatches wait until
// the handler has returned, as the runtime's do.
int g_turn_depth = 0;
// Turns that arrived while another was running, in order of arrival.
std::vector<std::function<void()>> g_waiting_turns;

// Queues work for a later turn of the UI thread, and is the way into that thread for the driver's
// thread too, since PostMessageW may be called from another thread. Work posted earlier runs
// earlier. Ownership of the function passes through the message to ui_proc.
void later(std::function<void()> fn) {
  PostMessageW(g_ui, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// The single gate for the runtime's work, whether posted or timed. If a handler fired from fn()
// opens a dialog, the dialog's loop dispatches further kRun messages; these land here with depth 1
// and are set aside, so the host sees no event inside its own handler.
void run_turn(std::function<void()> fn) {
  if (g_turn_depth > 0) {
    if (g_waiting_turns.empty()) note("a turn waits for a handler's own loop");
    // Counts holds and not distinct turns: one that is posted again and meets another nested loop
    // is counted a second time. The key is absent until the first hold.
    g_record["turns_held"] = g_record.value("turns_held", 0) + 1;
    g_waiting_turns.push_back(std::move(fn));
    return;
  }
  ++g_turn_depth;
  fn();
  --g_turn_depth;
  // The held turns are posted again and not run here, so each gets a turn of its own and the
  // host's messages can come in between. The exchange empties the list first, leaving it ready for
  // new arrivals.
  for (auto& waiting : std::exchange(g_waiting_turns, {})) later(std::move(waiting));
}

LRESULT CALLBACK ui_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    // Takes over the function that later() allocated, so it is freed even if the turn throws. The
    // function is moved on into run_turn, which may keep it for later.
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
    run_turn(std::move(*fn));
    return 0;
  }
  if (message == WM_TIMER) {
    // A Windows timer repeats until it is killed, and after() promises a single run.
    KillTimer(window, wparam);
    auto timed = g_timed.find(wparam);
    if (timed != g_timed.end()) {
      // The work leaves the map before it runs, so that it can call after() itself, as the report
      // of a hanging page does, and a late message with the same id finds nothing.
      auto fn = std::move(timed->second);
      g_timed.erase(timed);
      run_turn(std::move(fn));
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Runs `fn` on the UI thread after `ms`.
void after(DWORD ms, std::function<void()> fn) {
  static UINT_PTR next = 1;
  // Each call gets a fresh id. Setting a timer with an id in use would replace that timer, and two
  // pieces of waiting work would become one.
  const UINT_PTR id = next++;
  g_timed[id] = std::move(fn);
  SetTimer(g_ui, id, ms, nullptr);
}

// A call on a gone object: refused, and recorded.
HRESULT refused(const char* call) {
  g_record["refused"].push_back(call);
  note(std::string("refused ") + call);
  return kInvalidState;
}

// The thread that created the first environment: as with the runtime, every
// object is used on it only, and a call from another thread fails.
DWORD g_ui_thread = 0;
constexpr HRESULT kWrongThread = static_cast<HRESULT>(0x8001010E);  // RPC_E_WRONG_THREAD

// What every method of the view, its controller, settings and environment
// checks first: the thread, then whether its object is gone.
HRESULT check_call(const char* call, bool gone) {
  // The thread is judged before the object's state, so a call from the wrong thread on a closed
  // object is reported as a wrong thread. Until the first environment is asked for there is no UI
  // thread to compare with, and the check lets calls pass.
  if (g_ui_thread != 0 && GetCurrentThreadId() != g_ui_thread) {
    g_record["wrong_thread"].push_back(call);
    note(std::string("wrong thread ") + call);
    return kWrongThread;
  }
  return gone ? refused(call) : S_OK;
}
// Placed first in a method, it returns from that method when the call is refused. It calls gone()
// of the class it stands in, so a class that uses it has to have one. Because it precedes the null
// checks, a refused call leaves the out parameter untouched.
#define STANDIN_CHECK(call)                                      \
  if (const HRESULT refusal = check_call(call, gone()); FAILED(refusal)) return refusal

// ---------------------------------------------------------------------------
// COM objects.

bool one_of(REFIID iid, std::initializer_list<const IID*> iids) {
  // Compares the identifiers by value; the pointers just keep the list from copying them.
  for (const IID* known : iids) {
    if (IsEqualIID(iid, *known)) return true;
  }
  return false;
}

// Reference counting and QueryInterface for the objects below. Stub is a generated class with the
// interface's methods, and a class overrides those the host needs. An object starts with one
// reference, owned by whoever wrote new; it is handed to an Own, to the host, or to another
// object.
template <typename Stub>
class Com : public Stub {
 public:
  // Release deletes through Com, so the destructor has to be virtual for the members of the final
  // class to be destroyed.
  virtual ~Com() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // One pointer serves every interface an object answers to, since the versions of an interface
    // extend each other in a single line. answers() decides which of them the host may see, and in
    // legacy mode that is how the newer ones disappear although the class has their methods.
    if (IsEqualIID(iid, IID_IUnknown) || answers(iid)) {
      *out = static_cast<Stub*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is taken into a local before the deletion, because the member is gone after it.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Each class lists its interfaces here, apart from IUnknown, which QueryInterface handles. An
  // interface added to a class has to be added to this answer, or the host is told E_NOINTERFACE.
  virtual bool answers(REFIID iid) = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

// An owned reference.
template <typename T>
struct Own {
  T* p = nullptr;
  Own() = default;
  explicit Own(T* adopted) : p(adopted) {}
  Own(const Own& o) : p(o.p) {
    if (p) p->AddRef();
  }
  Own& operator=(const Own& o) {
    // The new object gains its reference before the old one loses its own, so assigning an Own to
    // itself does not delete the object in between.
    if (o.p) o.p->AddRef();
    if (p) p->Release();
    p = o.p;
    return *this;
  }
  ~Own() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

// The handlers of one event; the driver reads how many there are of each.
INT64 g_next_token = 1;

struct HandlersBase;
// A function-local static exists from the first use on, whichever object registers first. Lists of
// handlers enter themselves when built and leave when destroyed, so the counts cover the objects
// that still exist.
std::vector<HandlersBase*>& all_handlers() {
  static std::vector<HandlersBase*> all;
  return all;
}
struct HandlersBase {
  explicit HandlersBase(const char* n) : name(n) { all_handlers().push_back(this); }
  // Without this the registry would keep a pointer to a destroyed list, which handler_counts()
  // would read.
  virtual ~HandlersBase() { std::erase(all_handlers(), this); }
  virtual std::size_t size() const = 0;
  std::string name;
};

template <typename H>
struct Handlers : HandlersBase {
  using HandlersBase::HandlersBase;
  std::vector<std::pair<INT64, Own<H>>> list;
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (h == nullptr || token == nullptr) return E_POINTER;
    // The list holds its own reference, so a host may release its handler right after adding it.
    h->AddRef();
    list.emplace_back(g_next_token, Own<H>(h));
    token->value = g_next_token++;
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    // A token that is not in the list removes nothing and still answers S_OK.
    std::erase_if(list, [&](const auto& e) { return e.first == token.value; });
    return S_OK;
  }
  std::size_t size() const override { return list.size(); }
  template <typename... A>
  void fire(A... args) {
    // Invoking from a copy keeps the loop valid when handlers are added or removed meanwhile, and
    // its references keep a removed handler alive until the loop ends. A handler removed during
    // the round is still called in it; one added is first called at the next event.
    auto copy = list;  // a handler may remove itself
    for (auto& entry : copy) entry.second->Invoke(args...);
  }
};

std::map<std::string, std::size_t> handler_counts() {
  std::map<std::string, std::size_t> counts;
  // Lists with the same event name are added up, so after a restart the handlers of an old view
  // that is still referenced count together with those of the new one. An event without handlers
  // appears with 0.
  for (auto* h : all_handlers()) counts[h->name] += h->size();
  return counts;
}

// Makes the add_ and remove_ methods of one event and the list behind them, named after the event
// with an underscore, as in NavigationStarting_. The text of the name is also the key the driver
// sees in "handlers".
#define STANDIN_EVENT(Name, Handler)                                                             \
  Handlers<Handler> Name##_{#Name};                                                              \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* t) override {        \
    STANDIN_CHECK("add_" #Name);                                                                 \
    return Name##_.add(h, t);                                                                    \
  }                                                                                              \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken t) override {                  \
    STANDIN_CHECK("remove_" #Name);                                                              \
    return Name##_.remove(t);                                                                    \
  }

// Handled and Cancel flags of event args.
#define STANDIN_FLAG(Name)                                                                              \
  BOOL Name##_ = FALSE;                                                                                 \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override { return give(v, Name##_); }                   \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {                                               \
    Name##_ = v;                                                                                        \
    return S_OK;                                                                                        \
  }

// ---------------------------------------------------------------------------
// Settings: every put is recorded under its name.

#define STANDIN_SETTING(Name, Default)                                                                     \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {                                                 \
    STANDIN_CHECK("get_" #Name);                                                                           \
    return give(v, static_cast<BOOL>(g_record["settings"].value(#Name, Default)));                        \
  }                                                                                                        \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {                                                  \
    STANDIN_CHECK("put_" #Name);                                                                           \
    g_record["settings"][#Name] = v != FALSE;                                                              \
    return S_OK;                                                                                           \
  }

// Counts the environments that were created, so the first one has generation 1. A failed attempt
// does not advance it.
int g_generation = 0;
// Generations up to and including this number are gone. With 1 here, objects of generation 1
// refuse calls while those of generation 2 work, so one assignment retires an environment, its
// controller, view and settings together.
int g_gone_through = 0;

// The values live in g_record and not in the object: a getter reads what the last put recorded, or
// the default given to the macro. So a test sees exactly the settings the host changed, and they
// carry over to the Settings object of a later view.
class Settings final : public Com<NotImplemented_ICoreWebView2Settings9> {
 public:
  bool gone() const { return generation_ <= g_gone_through; }
  // Taken when the object is built and not changed afterwards; an object belongs to the
  // environment that was newest at that moment.
  int generation_ = g_generation;
  STANDIN_SETTING(IsScriptEnabled, true)
  STANDIN_SETTING(IsWebMessageEnabled, true)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled, true)
  STANDIN_SETTING(IsStatusBarEnabled, true)
  STANDIN_SETTING(AreDevToolsEnabled, true)
  STANDIN_SETTING(AreDefaultContextMenusEnabled, true)
  STANDIN_SETTING(AreHostObjectsAllowed, true)
  STANDIN_SETTING(IsZoomControlEnabled, true)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled, true)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, true)
  STANDIN_SETTING(IsPasswordAutosaveEnabled, false)
  STANDIN_SETTING(IsGeneralAutofillEnabled, true)
  STANDIN_SETTING(IsPinchZoomEnabled, true)
  STANDIN_SETTING(IsSwipeNavigationEnabled, true)
  STANDIN_SETTING(IsReputationCheckingRequired, true)
  STANDIN_SETTING(IsNonClientRegionSupportEnabled, false)

 protected:
  bool answers(REFIID iid) override {
    // In legacy mode the later versions are denied, so a host has to cope with a QueryInterface
    // that fails for the settings introduced after the first version.
    if (g_mode.legacy) return IsEqualIID(iid, IID_ICoreWebView2Settings);
    return one_of(iid, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                        &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                        &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9});
  }
};

// ---------------------------------------------------------------------------
// Resource requests and responses.

class Response final : public Com<NotImplemented_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {
    // The stream is shared with the host and not copied, so a reference is taken here; a response
    // without a body has a null stream.
    if (content != nullptr) {
      content->AddRef();
      content_.p = content;
    }
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    if (out == nullptr) return E_POINTER;
    *out = content_.p;
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return give(out, status_); }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return give(out, reason_); }

  // Reads the response back as the runtime would, for the driver and for load(), which needs the
  // status. A null stream and an empty one both give an empty body; has_body tells them apart.
  json report() const {
    std::string body;
    bool has_body = false;
    if (content_.p != nullptr) {
      has_body = true;
      LARGE_INTEGER start{};
      // The host may have left the position at the end after writing; reading from there would
      // give an empty body. Going back to the start also allows a second report.
      content_->Seek(start, STREAM_SEEK_SET, nullptr);
      // A stream may give less than was asked for, so reading goes on until it fails or returns
      // zero bytes.
      char chunk[65536];
      ULONG got = 0;
      while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &got)) && got > 0) body.append(chunk, got);
    }
    return {{"status", status_}, {"reason", utf8(reason_.c_str())}, {"headers", utf8(headers_.c_str())},
            {"has_body", has_body}, {"body", base64(body)}};
  }

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2WebResourceResponse); }

 private:
  Own<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

class Request final : public Com<NotImplemented_ICoreWebView2WebResourceRequest> {
 public:
  // With readable false the address cannot be read, which lets a test see what the host does with
  // a request it cannot identify.
  Request(std::wstring uri, bool readable) : uri_(std::move(uri)), readable_(readable) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (!readable_) return E_FAIL;
    return give(out, uri_);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return give(out, std::wstring(L"GET")); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return give<IStream*>(out, nullptr); }

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequest); }

 private:
  std::wstring uri_;
  bool readable_;
};

// Carries one request to the host's handler and its answer back. The handler runs inside fire(),
// so once fire() returns, report() describes the answer.
class ResourceRequestedArgs final : public Com<NotImplemented_ICoreWebView2WebResourceRequestedEventArgs2> {
 public:
  explicit ResourceRequestedArgs(Request* request) : request_(request) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    if (out == nullptr) return E_POINTER;
    request_->AddRef();
    *out = request_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    if (out == nullptr) return E_POINTER;
    *out = response_.p;
    if (*out) (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (response) response->AddRef();
    // The temporary adopts the reference just added, and the assignment takes another for
    // response_ and lets the old response go. Null is accepted and clears the response.
    response_ = Own<ICoreWebView2WebResourceResponse>(response);
    // Counts the puts, so that a driver can tell a handler that answered once from one that
    // answered twice; report() shows the last response alone.
    ++responses_put;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    return give(out, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  }
  HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* out) override {
    return give(out, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
  }

  json report() const {
    // No response becomes JSON null, which load() tells from an object to detect a request the
    // host left unanswered.
    if (!response_.p) return nullptr;
    // The cast relies on the response being one that Environment::CreateWebResourceResponse made,
    // as the host has no other source for it.
    return static_cast<Response*>(response_.p)->report();
  }
  int responses_put = 0;

 protected:
  bool answers(REFIID iid) override {
    if (g_mode.legacy) return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs);
    return one_of(iid, {&IID_ICoreWebView2WebResourceRequestedEventArgs, &IID_ICoreWebView2WebResourceRequestedEventArgs2});
  }

 private:
  Own<Request> request_;
  Own<ICoreWebView2WebResourceResponse> response_;
};

// ---------------------------------------------------------------------------
// Web messages and their additional objects.

class File final : public Com<NotImplemented_ICoreWebView2File> {
 public:
  explicit File(std::wstring path) : path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* out) override { return give(out, path_); }

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2File); }

 private:
  std::wstring path_;
};

// An additional object that is no file (as a dropped folder's handle).
class FolderHandle final : public Com<NotImplemented_ICoreWebView2FileSystemHandle> {
 public:
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_FILE_SYSTEM_HANDLE_KIND* out) override {
    return give(out, COREWEBVIEW2_FILE_SYSTEM_HANDLE_KIND_DIRECTORY);
  }

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2FileSystemHandle); }
};

// A list that is filled before the message is delivered; the host reads it by index.
class Objects final : public Com<NotImplemented_ICoreWebView2ObjectCollectionView> {
 public:
  std::vector<Own<IUnknown>> items;
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override { return give(out, static_cast<UINT32>(items.size())); }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, IUnknown** out) override {
    if (out == nullptr) return E_POINTER;
    if (i >= items.size()) return E_INVALIDARG;
    // The reference added here belongs to the caller, while the list keeps its own.
    items[i]->AddRef();
    *out = items[i].get();
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2ObjectCollectionView); }
};

class MessageArgs final : public Com<NotImplemented_ICoreWebView2WebMessageReceivedEventArgs2> {
 public:
  // For is_string false the text is taken as JSON already and passed on as it stands. objects is
  // adopted, so the caller adds a reference if it keeps its own.
  MessageArgs(std::wstring source, std::wstring text, bool is_string, Objects* objects)
      : source_(std::move(source)), text_(std::move(text)), is_string_(is_string), objects_(objects) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(out, source_); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    // A page that posts the string hi is seen as "hi" with its quotes in JSON, and as plain hi
    // through TryGetWebMessageAsString. A posted object keeps the JSON text the driver gave.
    return give(out, is_string_ ? wide(json(utf8(text_.c_str())).dump()) : text_);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!is_string_) {
      // The out parameter is cleared before the error, so a host that frees it regardless frees
      // null.
      if (out) *out = nullptr;
      return E_INVALIDARG;
    }
    return give(out, text_);
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** out) override {
    if (out == nullptr) return E_POINTER;
    objects_->AddRef();
    *out = objects_.get();
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) override {
    if (g_mode.legacy) return IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs);
    return one_of(iid, {&IID_ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs2});
  }

 private:
  std::wstring source_;
  std::wstring text_;
  bool is_string_;
  Own<Objects> objects_;
};

// ---------------------------------------------------------------------------
// Navigation, windows, keys, downloads, failures: the event args.

class NavigationStartingArgs final : public Com<NotImplemented_ICoreWebView2NavigationStartingEventArgs> {
 public:
  // The id ties the three events of a navigation together: the content loading and completed args
  // carry the same one, so a host can tell the end of an old navigation from that of the present
  // one.
  NavigationStartingArgs(std::wstring uri, UINT64 id, bool user) : uri_(std::move(uri)), id_(id), user_(user) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(out, uri_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return give(out, static_cast<BOOL>(user_)); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return give(out, static_cast<BOOL>(FALSE)); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return give(out, id_); }
  STANDIN_FLAG(Cancel)

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs); }

 private:
  std::wstring uri_;
  UINT64 id_;
  bool user_;
};

class ContentLoadingArgs final : public Com<NotImplemented_ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 id, bool error_page = false) : id_(id), error_page_(error_page) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override { return give(out, static_cast<BOOL>(error_page_)); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return give(out, id_); }

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2ContentLoadingEventArgs); }

 private:
  UINT64 id_;
  bool error_page_;
};

// How a navigation ended, as the runtime reports it: a success; cancelled
// (by the host, or by a newer navigation); an HTTP error status (4xx, 5xx:
// not a success, with the status); or an error page (the page's process
// ended under it).
enum class Ending { success, cancelled, http_error, error_page };

class NavigationCompletedArgs final : public Com<NotImplemented_ICoreWebView2NavigationCompletedEventArgs2> {
 public:
  NavigationCompletedArgs(UINT64 id, Ending ending, int http_status = 0)
      : id_(id), ending_(ending), http_status_(http_status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
    return give(out, static_cast<BOOL>(ending_ == Ending::success));
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    // An HTTP error falls to the default and gives UNKNOWN, like a success: the address was
    // reached, so there is no web error. A host tells the two apart by IsSuccess and the HTTP
    // status.
    switch (ending_) {
      case Ending::cancelled: return give(out, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      case Ending::error_page: return give(out, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
      default: return give(out, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    }
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override { return give(out, id_); }
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override { return give(out, http_status_); }

 protected:
  bool answers(REFIID iid) override {
    if (g_mode.legacy) return IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs);
    return one_of(iid, {&IID_ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs2});
  }

 private:
  UINT64 id_;
  Ending ending_;
  int http_status_;
};

class NewWindowArgs final : public Com<NotImplemented_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(out, uri_); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    // Records that the host supplied a window of its own; the pointer itself is not kept or used.
    new_window_set = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return give(out, static_cast<BOOL>(TRUE)); }
  STANDIN_FLAG(Handled)
  bool new_window_set = false;

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs); }

 private:
  std::wstring uri_;
};

class KeyArgs final : public Com<NotImplemented_ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  explicit KeyArgs(UINT key) : key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* out) override {
    return give(out, COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN);
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* out) override { return give(out, key_); }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* out) override { return give(out, 1); }
  STANDIN_FLAG(Handled)

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2AcceleratorKeyPressedEventArgs); }

 private:
  UINT key_;
};

class DownloadArgs final : public Com<NotImplemented_ICoreWebView2DownloadStartingEventArgs> {
 public:
  STANDIN_FLAG(Cancel)
  STANDIN_FLAG(Handled)

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2DownloadStartingEventArgs); }
};

class FailedArgs final : public Com<NotImplemented_ICoreWebView2ProcessFailedEventArgs2> {
 public:
  // The kind is passed on as the driver gave it, while reason and exit code are the same for every
  // failure.
  explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    return give(out, kind_);
  }
  HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* out) override {
    return give(out, COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED);
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* out) override { return give(out, 1); }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* out) override { return give(out, std::wstring()); }

 protected:
  bool answers(REFIID iid) override {
    if (g_mode.legacy) return IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs);
    return one_of(iid, {&IID_ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs2});
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// ---------------------------------------------------------------------------
// The context menu.

class MenuItem final : public Com<NotImplemented_ICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(std::wstring name) : name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return give(out, name_); }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* out) override { return give(out, name_); }
  // Every item has the same command id, so a host can tell the items apart by name and not by this
  // number.
  HRESULT STDMETHODCALLTYPE get_CommandId(INT32* out) override { return give(out, INT32{100}); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) override {
    // The name "separator" is what makes an item a separator; another name gives a command whose
    // label equals its name.
    return give(out, name_ == L"separator" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                           : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND);
  }
  HRESULT STDMETHODCALLTYPE get_IsEnabled(BOOL* out) override { return give(out, static_cast<BOOL>(TRUE)); }
  HRESULT STDMETHODCALLTYPE get_IsChecked(BOOL* out) override { return give(out, static_cast<BOOL>(FALSE)); }
  std::wstring name_;

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2ContextMenuItem); }
};

// The host edits this collection in place from its handler, and the driver reads afterwards what
// is left in it.
class MenuItems final : public Com<NotImplemented_ICoreWebView2ContextMenuItemCollection> {
 public:
  std::vector<Own<ICoreWebView2ContextMenuItem>> items;
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override { return give(out, static_cast<UINT32>(items.size())); }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem** out) override {
    if (out == nullptr) return E_POINTER;
    if (i >= items.size()) return E_INVALIDARG;
    items[i]->AddRef();
    *out = items[i].get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 i) override {
    // After a removal the later items move down by one: removing index 0 of three leaves the old 1
    // and 2 at 0 and 1. A host that removes several items by index has to go backwards or stay at
    // the same index.
    if (i >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + i);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertValueAtIndex(UINT32 i, ICoreWebView2ContextMenuItem* item) override {
    // An index equal to the size is allowed and appends; the removal above refuses that same
    // index.
    if (i > items.size() || item == nullptr) return E_INVALIDARG;
    item->AddRef();
    items.insert(items.begin() + i, Own<ICoreWebView2ContextMenuItem>(item));
    return S_OK;
  }

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2ContextMenuItemCollection); }
};

class MenuTarget final : public Com<NotImplemented_ICoreWebView2ContextMenuTarget> {
 public:
  // A selection decides the kind, text or page, whether or not the place is editable; editable is
  // reported separately.
  MenuTarget(bool editable, bool selection) : editable_(editable), selection_(selection) {}
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* out) override {
    return give(out, selection_ ? COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_SELECTED_TEXT
                                : COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE);
  }
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* out) override { return give(out, static_cast<BOOL>(editable_)); }
  HRESULT STDMETHODCALLTYPE get_IsRequestedForMainFrame(BOOL* out) override { return give(out, static_cast<BOOL>(TRUE)); }
  HRESULT STDMETHODCALLTYPE get_HasLinkUri(BOOL* out) override { return give(out, static_cast<BOOL>(FALSE)); }
  HRESULT STDMETHODCALLTYPE get_HasSelection(BOOL* out) override { return give(out, static_cast<BOOL>(selection_)); }

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2ContextMenuTarget); }

 private:
  bool editable_;
  bool selection_;
};

class MenuArgs final : public Com<NotImplemented_ICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  // Both arguments are adopted, so the order that builds a menu adds a reference to each before,
  // in order to look at the items afterwards.
  MenuArgs(MenuItems* items, MenuTarget* target) : items_(items), target_(target) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    if (out == nullptr) return E_POINTER;
    items_->AddRef();
    *out = items_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** out) override {
    if (out == nullptr) return E_POINTER;
    target_->AddRef();
    *out = target_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Location(POINT* out) override { return give(out, POINT{10, 10}); }
  STANDIN_FLAG(Handled)

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2ContextMenuRequestedEventArgs); }

 private:
  Own<MenuItems> items_;
  Own<MenuTarget> target_;
};

// ---------------------------------------------------------------------------
// The web view.

class View;
// The view of the last controller that was answered, for the driver's orders; null until then. It
// holds no reference.
View* g_view = nullptr;

// The view and its navigations. Calls of the host are recorded at once, while their effects follow
// in later turns: Navigate and Reload post navigate(), which goes through load() and step() to
// complete(). The navigation id and the generation are checked between the turns, so an outdated
// navigation or a closed view stops there.
class View final : public Com<NotImplemented_ICoreWebView2_27> {
 public:
  View() : settings_(new Settings) {}
  bool gone() const { return generation_ <= g_gone_through; }
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    STANDIN_CHECK("get_Settings");
    if (out == nullptr) return E_POINTER;
    settings_->AddRef();
    *out = settings_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    STANDIN_CHECK("get_Source");
    return give(out, source_);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    STANDIN_CHECK("Navigate");
    const std::wstring target = uri != nullptr ? uri : L"";
    g_record["navigations"].push_back(utf8(target.c_str()));
    note("Navigate " + utf8(target.c_str()));
    // The page that hung is left behind, so its reports stop at the call and not when the new
    // document arrives.
    end_hang();
    // Navigate returns before NavigationStarting fires, so the host does not meet its own event
    // inside the call. The address is captured by value, as the caller's text may be gone by then.
    later([this, target] { navigate(target, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    STANDIN_CHECK("Reload");
    g_record["reloads"] = g_record["reloads"].get<int>() + 1;
    note("Reload");
    end_hang();
    // source_ is read when the turn runs and not when Reload is called: a navigation that changed
    // the page in between is the one reloaded.
    later([this] { navigate(source_, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    STANDIN_CHECK("AddScriptToExecuteOnDocumentCreated");
    g_record["scripts"].push_back(utf8(script));
    note("AddScriptToExecuteOnDocumentCreated");
    if (done != nullptr) {
      // The handler is called after this method has returned, when the caller may have dropped its
      // reference; this one lasts until the answer.
      done->AddRef();
      later([done] {
        done->Invoke(S_OK, L"script-1");
        done->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    STANDIN_CHECK("ExecuteScript");
    g_record["executed_scripts"].push_back(utf8(script));
    return S_OK;
  }
  // As the runtime: text that is not JSON is refused.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
    STANDIN_CHECK("PostWebMessageAsJson");
    const std::string message = utf8(text);
    // Text that is refused is recorded apart from the posted messages and cut to 200 bytes, so a
    // test can see what was wrong without the whole text.
    if (!json::accept(message)) {
      g_record["rejected_posts"].push_back(message.substr(0, 200));
      return E_INVALIDARG;
    }
    // The document number says which page was current when the host posted. With documents_ at 2,
    // a message meant for the new page but recorded with 1 was sent too early.
    g_record["posted"].push_back({{"document", documents_}, {"json", message}});
    note("Posted");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    STANDIN_CHECK("PostWebMessageAsString");
    g_record["posted"].push_back({{"document", documents_}, {"string", utf8(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_CHECK("AddWebResourceRequestedFilter");
    // Filters are recorded for the tests and do not limit which requests reach the host: load()
    // and the "request" order fire the event whatever was registered.
    g_record["filters"].push_back({{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
    STANDIN_CHECK("AddWebResourceRequestedFilterWithRequestSourceKinds");
    // The entry has source_kinds as well, so a test sees which of the two methods the host used.
    g_record["filters"].push_back(
        {{"uri", utf8(uri)}, {"context", static_cast<int>(context)}, {"source_kinds", static_cast<unsigned>(kinds)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    STANDIN_CHECK("OpenDevToolsWindow");
    note("OpenDevToolsWindow");
    return S_OK;
  }

  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
  STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler)
  STANDIN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler)
  STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler)
  STANDIN_EVENT(ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler)

  // A navigation as the runtime runs it, over several turns of the UI
  // thread's loop with the host's own posted work (and the page's scripts)
  // in between: starting (which may cancel it, in this turn), then the
  // document asked of the host, the new document, and completed. A newer
  // navigation ends it as cancelled. Returns whether it was cancelled.
  // `at_once`: the new document starts in this very turn (the page's own
  // reload, racing a message it sent just before).
  bool navigate(const std::wstring& uri, bool user, bool at_once = false) {
    if (gone()) return true;  // no event of a gone view
    // Taking the new id before the event fires makes an older navigation outdated from here on.
    // With navigation 1 waiting in step(), a second one sets the id to 2, and the waiting turn
    // completes 1 as cancelled. This holds even if the host cancels the second.
    const UINT64 id = ++navigation_id_;
    Own<NavigationStartingArgs> starting(new NavigationStartingArgs(uri, id, user));
    NavigationStarting_.fire(this, starting.get());
    if (starting->Cancel_) {
      // A cancelled start asks the host for no document and leaves source_ and documents_ alone:
      // the old page stays. Completed follows in the same turn as starting.
      complete(id, Ending::cancelled);
      return true;
    }
    if (at_once) {
      load(id, uri, true);
    } else {
      // Lets the host's posted work run between the starting event and the request for the
      // document.
      step(id, [this, id, uri] { load(id, uri); });
    }
    return false;
  }
  // `next` in a later turn (or now, `at_once`), unless the view is gone by
  // then; a navigation that a newer one replaced completes as cancelled instead.
  void step(UINT64 id, std::function<void()> next, bool at_once = false) {
    if (at_once) {
      if (!gone()) next();
      return;
    }
    AddRef();  // the view outlives the turn
    later([this, id, next = std::move(next)] {
      if (!gone()) {
        // Compared when the turn runs, not when it is queued, since a newer navigation may have
        // started in between. Starting ids and completed ids thus pair up: an outdated navigation
        // still gets its completed event.
        if (id != navigation_id_) {
          complete(id, Ending::cancelled);
        } else {
          next();
        }
      }
      // Gives back the reference taken before the turn was queued, in the branch for a closed view
      // as well.
      Release();
    });
  }
  void load(UINT64 id, const std::wstring& uri, bool at_once = false) {
    // The document itself is asked of the host first, as every request to
    // the filter's addresses is; an error status still shows (its body is
    // the document) but the navigation does not succeed.
    Own<Request> request(new Request(uri, true));
    // One reference for the args, which adopt it, and one for the local Own.
    request->AddRef();
    Own<ResourceRequestedArgs> asked(new ResourceRequestedArgs(request.get()));
    WebResourceRequested_.fire(static_cast<ICoreWebView2*>(this), asked.get());
    // Taken before the next step, so the response is what the host had put when its handler
    // returned.
    const json response = asked->report();
    // An unanswered request gives status 0, which ends like an error status in complete_with(), as
    // it is not 200.
    const int status = response.is_object() ? response.value("status", 0) : 0;
    g_record["page_loads"].push_back(status);
    // Three more moments follow in order: the document is replaced here, its scripts run, then it
    // completes. With at_once the first of these happens in the present turn, but the completion
    // is still queued.
    step(id, [this, id, uri, status] {
      source_ = uri;
      // Counted before ContentLoading fires, so a message the host posts from that handler is
      // recorded for the new document.
      ++documents_;
      Own<ContentLoadingArgs> loading(new ContentLoadingArgs(id));
      ContentLoading_.fire(this, loading.get());
      if (g_mode.hold_load) {
        // The navigation stops here until the "complete" order finishes it with the status kept
        // beside the id. Ids start at 1, so 0 in held_ means that none is waiting.
        held_ = id;
        held_status_ = status;
        return;
      }
      // The page's scripts run in this turn and the next; then it completes.
      step(id, [this, id, status] { complete_with(id, status); });
    }, at_once);
  }
  void complete(UINT64 id, Ending ending, int http_status = 0) {
    Own<NavigationCompletedArgs> completed(new NavigationCompletedArgs(id, ending, http_status));
    NavigationCompleted_.fire(this, completed.get());
  }
  void complete_with(UINT64 id, int status) {
    // 200 alone counts as success here; another status, such as 404 or the 0 of a missing answer,
    // is an HTTP error carrying that number.
    complete(id, status == 200 ? Ending::success : Ending::http_error, status);
  }
  // After its page's process ended the runtime starts a new one and shows
  // its error page there (a navigation of its own, not the host's), until
  // the host reloads. Its address is not the page's.
  void error_page() {
    if (gone()) return;
    // Uses the same sequence of ids as the host's navigations, so the error page replaces a
    // navigation under way, and a reload that runs after it replaces the error page.
    const UINT64 id = ++navigation_id_;
    Own<NavigationStartingArgs> starting(new NavigationStartingArgs(L"chrome-error://chromewebdata/", id, false));
    NavigationStarting_.fire(this, starting.get());
    g_record["error_pages"].push_back(starting->Cancel_ ? "cancelled" : "shown");
    note(starting->Cancel_ ? "error page cancelled" : "error page shown");
    // A handler of the starting event may have closed the controller, and a closed view fires
    // nothing more.
    if (gone()) return;
    if (starting->Cancel_) return complete(id, Ending::cancelled);
    Own<ContentLoadingArgs> loading(new ContentLoadingArgs(id, true));
    ContentLoading_.fire(this, loading.get());
    // The whole error page runs in one turn and without asking the host for a document. source_
    // and documents_ stay as they were, so a reload goes back to the page that failed.
    complete(id, Ending::error_page);
  }
  // A page that stops responding is reported every `interval_ms` until it
  // responds again, its process ends, or the host navigates or reloads.
  void hang(DWORD interval_ms) {
    // Each hang has its own number, and a report goes out only while its number is the latest. A
    // new hang or end_hang() raises the counter, so the timer of an older hang finds another
    // number and stops by itself; no timer has to be cancelled.
    const int hang = ++hangs_;
    hang_interval_ = interval_ms;
    report_unresponsive(hang);
  }
  void end_hang() { ++hangs_; }
  void report_unresponsive(int hang) {
    // With hang 1 running, end_hang() makes hangs_ 2; the pending timer still calls this with 1
    // and returns here without an event or a new timer.
    if (hang != hangs_ || gone()) return;
    g_record["unresponsive_reports"] = g_record.value("unresponsive_reports", 0) + 1;
    Own<FailedArgs> args(new FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE));
    ProcessFailed_.fire(static_cast<ICoreWebView2*>(this), args.get());
    AddRef();  // the view outlives the timer
    // The next report is scheduled after the handlers have returned, so the interval is counted
    // from then. If a handler reloaded the page, the timer still fires once and ends at the check
    // above.
    after(hang_interval_, [this, hang] {
      report_unresponsive(hang);
      Release();
    });
  }
  UINT64 held_ = 0;
  int held_status_ = 200;
  int hangs_ = 0;
  DWORD hang_interval_ = 3000;
  int documents_ = 0;
  int generation_ = g_generation;
  std::wstring source_ = L"about:blank";

 protected:
  bool answers(REFIID iid) override {
    // Just the first version remains in legacy mode, so the host cannot reach events such as
    // DownloadStarting or ContextMenuRequested although the lists for them exist.
    if (g_mode.legacy) return IsEqualIID(iid, IID_ICoreWebView2);
    return one_of(iid, {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
                        &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7, &IID_ICoreWebView2_8,
                        &IID_ICoreWebView2_9, &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                        &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
                        &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
                        &IID_ICoreWebView2_21, &IID_ICoreWebView2_22, &IID_ICoreWebView2_23, &IID_ICoreWebView2_24,
                        &IID_ICoreWebView2_25, &IID_ICoreWebView2_26, &IID_ICoreWebView2_27});
  }

 private:
  Own<Settings> settings_;
  UINT64 navigation_id_ = 0;
};

// ---------------------------------------------------------------------------
// The controller.

class Controller;
// The controller of the last answer, paired with g_view, and like it without a reference.
Controller* g_controller = nullptr;

// Keeps what the host sets and records the values the tests ask about. It shows nothing itself:
// bounds, visibility and scale are numbers here, and the host's window is used by the driver's
// orders through parent_.
class Controller final : public Com<NotImplemented_ICoreWebView2Controller4> {
 public:
  // Adopts the view's first reference, so the view lives at least as long as its controller.
  Controller(HWND parent, View* view) : parent_(parent), view_(view) {}
  bool gone() const { return generation_ <= g_gone_through; }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    STANDIN_CHECK("get_IsVisible");
    return give(out, visible_);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    STANDIN_CHECK("put_IsVisible");
    visible_ = visible;
    g_record["visible"].push_back(visible != FALSE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    STANDIN_CHECK("get_Bounds");
    return give(out, bounds_);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    STANDIN_CHECK("put_Bounds");
    bounds_ = bounds;
    // The whole history is kept and not just the last rectangle, so a test can see the steps of a
    // resize or a missing one.
    g_record["bounds"].push_back({bounds.left, bounds.top, bounds.right, bounds.bottom});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override {
    STANDIN_CHECK("get_ZoomFactor");
    return give(out, zoom_);
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    STANDIN_CHECK("put_ZoomFactor");
    zoom_ = zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    STANDIN_CHECK("MoveFocus");
    g_record["focus_moves"] = g_record["focus_moves"].get<int>() + 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    STANDIN_CHECK("NotifyParentWindowPositionChanged");
    g_record["parent_moved"] = g_record["parent_moved"].get<int>() + 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    STANDIN_CHECK("get_ParentWindow");
    return give(out, parent_);
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    STANDIN_CHECK("put_ParentWindow");
    parent_ = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    STANDIN_CHECK("Close");
    g_record["closed"] = true;
    note("Close");
    // The environment has the same generation as the controller, so closing the controller retires
    // the environment too, and the host has to ask for a new one before it can show a page again.
    // The maximum keeps the mark from moving back. A second Close is refused by the check above.
    g_gone_through = std::max(g_gone_through, generation_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    STANDIN_CHECK("get_CoreWebView2");
    if (out == nullptr) return E_POINTER;
    view_->AddRef();
    *out = view_.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    STANDIN_CHECK("get_DefaultBackgroundColor");
    return give(out, color_);
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    STANDIN_CHECK("put_DefaultBackgroundColor");
    color_ = color;
    // Recorded as alpha, red, green, blue, in that order.
    g_record["background"] = {color.A, color.R, color.G, color.B};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* out) override {
    STANDIN_CHECK("get_RasterizationScale");
    return give(out, scale_);
  }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
    STANDIN_CHECK("put_RasterizationScale");
    scale_ = scale;
    g_record["rasterization_scale"] = scale;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* out) override {
    STANDIN_CHECK("get_ShouldDetectMonitorScaleChanges");
    return give(out, detect_);
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override {
    STANDIN_CHECK("put_ShouldDetectMonitorScaleChanges");
    detect_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* out) override {
    STANDIN_CHECK("get_BoundsMode");
    return give(out, mode_);
  }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) override {
    STANDIN_CHECK("put_BoundsMode");
    mode_ = mode;
    // Recorded as the number of the enumerator. The key is absent until the host sets it, which
    // tells an untouched default from the same value set on purpose.
    g_record["bounds_mode"] = static_cast<int>(mode);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* out) override {
    STANDIN_CHECK("get_AllowExternalDrop");
    return give(out, drop_);
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) override {
    STANDIN_CHECK("put_AllowExternalDrop");
    drop_ = value;
    g_record["allow_external_drop"] = value != FALSE;
    return S_OK;
  }

  // Events of the controller fire from the driver's orders; put_ZoomFactor and the other setters
  // above fire none themselves.
  STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  STANDIN_EVENT(RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler)

  HWND parent_;
  int generation_ = g_generation;

 protected:
  bool answers(REFIID iid) override {
    if (g_mode.legacy) return IsEqualIID(iid, IID_ICoreWebView2Controller);
    return one_of(iid, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, &IID_ICoreWebView2Controller3,
                        &IID_ICoreWebView2Controller4});
  }

 private:
  Own<View> view_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  double zoom_ = 1.0;
  double scale_ = 1.0;
  BOOL detect_ = TRUE;
  BOOL drop_ = TRUE;
  COREWEBVIEW2_BOUNDS_MODE mode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
  COREWEBVIEW2_COLOR color_{255, 255, 255, 255};
};

// ---------------------------------------------------------------------------
// The environment.

class Environment final : public Com<NotImplemented_ICoreWebView2Environment> {
 public:
  bool gone() const { return generation_ <= g_gone_through; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    STANDIN_CHECK("CreateCoreWebView2Controller");
    // Counts the requests, failed and unanswered ones included, and this number decides below
    // which of them fail.
    const int n = g_record["controllers"].get<int>() + 1;
    g_record["controllers"] = n;
    note("CreateCoreWebView2Controller " + std::to_string(n));
    if (done == nullptr) return E_POINTER;
    // The call itself succeeds and the handler is simply not called, so the host sees a runtime
    // that stays silent, not one that reports an error.
    if (g_mode.silent_controller) return S_OK;
    done->AddRef();
    auto answer = [parent, done, n] {
      // With fail-controller=H:2 the requests 1 and 2 are answered with H and the third gets a
      // controller. No view is made for a failed one, so the orders keep using the former view.
      if (n <= g_mode.fail_controller_times) {
        done->Invoke(g_mode.fail_controller, nullptr);
      } else {
        auto* view = new View;
        g_view = view;
        // This reference ends with the turn: the host keeps the controller by adding its own
        // inside the handler. The globals are set before the handler runs, because it may already
        // call into the new objects.
        Own<Controller> controller(new Controller(parent, view));
        g_controller = controller.get();
        note("controller answered");
        done->Invoke(S_OK, controller.get());
      }
      done->Release();
    };
    // The delayed answer goes through a timer and run_turn like the prompt one, so it cannot
    // arrive inside a handler of the host's either.
    if (g_mode.late_controller_ms > 0) {
      after(g_mode.late_controller_ms, answer);
    } else {
      later(answer);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    STANDIN_CHECK("CreateWebResourceResponse");
    if (out == nullptr) return E_POINTER;
    *out = new Response(content, status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    STANDIN_CHECK("get_BrowserVersionString");
    return give(out, std::wstring(L"131.0.2903.40"));
  }
  STANDIN_EVENT(NewBrowserVersionAvailable, ICoreWebView2NewBrowserVersionAvailableEventHandler)
  int generation_ = g_generation;

 protected:
  bool answers(REFIID iid) override { return IsEqualIID(iid, IID_ICoreWebView2Environment); }
};

// ---------------------------------------------------------------------------
// The driver's orders.

UINT dpi_of(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up once at run time, so the DLL also loads where user32 does not export this function.
  // The fallback of 96 is the value for a scale of 100 percent.
  static const auto get = reinterpret_cast<GetDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return get != nullptr ? get(window) : 96;
}

json window_report(HWND window) {
  wchar_t text[512];
  wchar_t type[256];
  // Reads the title without sending the window a message, so it does not depend on the UI thread
  // answering.
  const int length = InternalGetWindowText(window, text, 512);
  GetClassNameW(window, type, 256);
  RECT client{};
  RECT frame{};
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  json report = {{"hwnd", reinterpret_cast<std::uintptr_t>(window)},
                 {"title", utf8(std::wstring(text, static_cast<std::size_t>(length)).c_str())},
                 {"class", utf8(type)},
                 {"visible", IsWindowVisible(window) != FALSE},
                 {"minimized", IsIconic(window) != FALSE},
                 {"style", static_cast<unsigned long>(GetWindowLongW(window, GWL_STYLE))},
                 {"client", {client.right - client.left, client.bottom - client.top}},
                 {"frame", {frame.left, frame.top, frame.right, frame.bottom}},
                 {"dpi", dpi_of(window)}};
  RECT work{};
  if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) report["work_area"] = {work.left, work.top, work.right, work.bottom};
  auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(window, GCLP_HBRBACKGROUND));
  LOGBRUSH style{};
  // A window class may give a system colour number plus one in place of a brush handle. Such small
  // numbers are no objects to ask about, so the background is left out for them.
  if (brush != nullptr && reinterpret_cast<std::uintptr_t>(brush) > 64 && GetObjectW(brush, sizeof style, &style) != 0) {
    report["background"] = {GetRValue(style.lbColor), GetGValue(style.lbColor), GetBValue(style.lbColor)};
  }
  json texts = json::array();
  EnumChildWindows(
      window,
      [](HWND child, LPARAM out) -> BOOL {
        wchar_t t[2048];
        const int n = InternalGetWindowText(child, t, 2048);
        // The walk covers the descendants at every depth, and windows without text are skipped. In
        // a message box these are its message and its buttons' labels.
        if (n > 0) reinterpret_cast<json*>(out)->push_back(utf8(std::wstring(t, static_cast<std::size_t>(n)).c_str()));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  report["texts"] = texts;
  // The icons the window was given, by their pixels.
  for (const auto& [name, which] : {std::pair{"icon_small", ICON_SMALL}, std::pair{"icon_big", ICON_BIG}}) {
    // Unlike the title, this is sent to the window and waits for its thread, which a modal
    // dialog's loop serves. An icon the window was not given leaves its key out of the report.
    auto icon = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, static_cast<WPARAM>(which), 0));
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) continue;
    BITMAP bitmap{};
    if (GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap) != 0) {
      // An icon without a colour bitmap keeps two masks stacked in one bitmap, so its real height
      // is half: a mask of 32 by 64 is an icon of 32 by 32.
      report[name] = {bitmap.bmWidth, info.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2};
    }
    // GetIconInfo makes new bitmaps that the caller owns; without these deletions repeated reports
    // would use up the process's GDI handles. The icon itself stays the window's.
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  }
  return report;
}

json windows_report() {
  json all = json::array();
  EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        // EnumWindows goes through the top-level windows of the whole desktop, so those of other
        // processes are dropped here.
        if (pid == GetCurrentProcessId()) reinterpret_cast<json*>(out)->push_back(window_report(window));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

json processes_report() {
  json names = json::array();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  PROCESSENTRY32W entry{};
  // The size has to be set before the first call, which fails without it.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    names.push_back(utf8(entry.szExeFile));
  }
  CloseHandle(snapshot);
  return names;
}

// Orders that run on the UI thread.
json run_on_ui(const json& order) {
  const std::string what = order.value("do", "");
  if (what == "state") {
    json state = g_record;
    state["handlers"] = handler_counts();
    if (g_view != nullptr) {
      state["documents"] = g_view->documents_;
      state["source"] = utf8(g_view->source_.c_str());
    }
    const std::size_t from = order.value("posted_from", std::size_t{0});
    json posted = json::array();
    // The posted messages can be many, so a driver may ask for the new ones alone: with 5 recorded
    // and posted_from 3 it gets the last two, and posted_total 5 is where to start next time. A
    // start past the end gives an empty list.
    for (std::size_t i = from; i < g_record["posted"].size(); ++i) posted.push_back(g_record["posted"][i]);
    state["posted"] = posted;
    state["posted_total"] = g_record["posted"].size();
    state["generation"] = g_generation;
    state["gone"] = g_generation <= g_gone_through;
    wchar_t color[64];
    const DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", color, 64);
    // A length of 0 means the variable is unset or empty, and 64 or more is the room it would
    // need; both are reported as null.
    state["background_variable_now"] = length > 0 && length < 64 ? json(utf8(color)) : json(nullptr);
    return state;
  }
  // These orders need the objects that the controller's answer creates. "state" is handled before
  // this, so a driver can watch the start from the beginning.
  if (g_view == nullptr || g_controller == nullptr) return {{"error", "no web view yet"}};
  View& view = *g_view;
  // A gone view has no events; the window's own orders still run.
  if (view.gone() && what != "move" && what != "show" && what != "close") return {{"error", "the view is gone"}};
  if (what == "request") {
    const bool readable = !order.value("unreadable", false);
    Own<Request> request(new Request(wide(order.value("uri", "")), readable));
    // The args adopt this reference; the local Own keeps the first one.
    request->AddRef();
    Own<ResourceRequestedArgs> args(new ResourceRequestedArgs(request.get()));
    view.WebResourceRequested_.fire(static_cast<ICoreWebView2*>(&view), args.get());
    // The number of handlers is part of the answer so that "no response" can be told from "nobody
    // was listening".
    return {{"handlers", view.WebResourceRequested_.size()}, {"responses_put", args->responses_put},
            {"response", args->report()}};
  }
  if (what == "message") {
    Own<Objects> objects(new Objects);
    for (const auto& item : order.value("objects", json::array())) {
      IUnknown* object = nullptr;
      if (item.contains("path")) {
        // The cast picks the interface pointer that the list then adopts. A host asks each object
        // for the file interface, and an entry without "path" becomes a folder handle that denies
        // it.
        object = static_cast<ICoreWebView2File*>(new File(wide_from(item["path"])));
      } else {
        object = static_cast<ICoreWebView2FileSystemHandle*>(new FolderHandle);
      }
      objects->items.emplace_back(object);
    }
    objects->AddRef();
    Own<MessageArgs> args(new MessageArgs(wide(order.value("source", "")), wide(order.value("text", "")),
                                          order.value("is_string", true), objects.get()));
    view.WebMessageReceived_.fire(static_cast<ICoreWebView2*>(&view), args.get());
    // The reload starts in the turn that delivered the message, so ContentLoading for the new
    // document comes before work the host posted from its message handler. That is the race a host
    // has to survive: an answer to the old page may otherwise reach the new one.
    if (order.value("then_reload", false)) view.navigate(view.source_, false, true);
    return json::object();
  }
  if (what == "navigate") {
    // Answers after the starting event; the document and the completion follow in later turns, so
    // a driver has to watch "state" for the end.
    const bool cancelled = view.navigate(wide(order.value("uri", "")), order.value("user", true));
    return {{"cancelled", cancelled}};
  }
  if (what == "complete") {
    if (view.held_ == 0) return {{"error", "no navigation is held"}};
    // held_ is cleared in the same step, so a second order without a new held navigation gets the
    // error above.
    view.complete_with(std::exchange(view.held_, 0), view.held_status_);
    return json::object();
  }
  if (what == "new_window") {
    Own<NewWindowArgs> args(new NewWindowArgs(wide(order.value("uri", ""))));
    view.NewWindowRequested_.fire(static_cast<ICoreWebView2*>(&view), args.get());
    return {{"handled", args->Handled_ != FALSE}, {"new_window_set", args->new_window_set},
            {"handlers", view.NewWindowRequested_.size()}};
  }
  if (what == "context_menu") {
    Own<MenuItems> items(new MenuItems);
    for (const auto& name : order.value("items", json::array())) {
      items->items.emplace_back(new MenuItem(wide(name.get<std::string>())));
    }
    items->AddRef();
    Own<MenuTarget> target(new MenuTarget(order.value("editable", false), order.value("selection", false)));
    target->AddRef();
    Own<MenuArgs> args(new MenuArgs(items.get(), target.get()));
    view.ContextMenuRequested_.fire(static_cast<ICoreWebView2*>(&view), args.get());
    json kept = json::array();
    // Read after the handler edited the collection, so this is the menu as the person would see
    // it. The cast relies on every item being a MenuItem made by this order.
    for (const auto& item : items->items) kept.push_back(utf8(static_cast<MenuItem*>(item.get())->name_.c_str()));
    return {{"handled", args->Handled_ != FALSE}, {"kept", kept}, {"handlers", view.ContextMenuRequested_.size()}};
  }
  if (what == "key") {
    // The keyboard state the host reads with GetKeyState, for this thread.
    BYTE before[256];
    GetKeyboardState(before);
    BYTE pressed[256];
    memcpy(pressed, before, sizeof pressed);
    // The high bit means that the key is down. Both the general and the left Ctrl key are set,
    // since a host may ask for either, and without "ctrl" both are cleared even if the real key is
    // down.
    pressed[VK_CONTROL] = order.value("ctrl", false) ? 0x80 : 0;
    pressed[VK_LCONTROL] = pressed[VK_CONTROL];
    SetKeyboardState(pressed);
    Own<KeyArgs> args(new KeyArgs(order.value("vk", 0u)));
    g_controller->AcceleratorKeyPressed_.fire(static_cast<ICoreWebView2Controller*>(g_controller), args.get());
    // Restored after the handlers, since the state lasts for the thread and later messages would
    // still see Ctrl held.
    SetKeyboardState(before);
    return {{"handled", args->Handled_ != FALSE}, {"handlers", g_controller->AcceleratorKeyPressed_.size()}};
  }
  if (what == "download") {
    Own<DownloadArgs> args(new DownloadArgs);
    view.DownloadStarting_.fire(static_cast<ICoreWebView2*>(&view), args.get());
    // Both flags start FALSE, so a host that ignores the event is seen as letting the download go
    // on with the runtime's own display.
    return {{"cancel", args->Cancel_ != FALSE}, {"handled", args->Handled_ != FALSE},
            {"handlers", view.DownloadStarting_.size()}};
  }
  if (what == "hang") {
    view.hang(order.value("interval_ms", 3000u));
    return json::object();
  }
  if (what == "responsive") {
    view.end_hang();
    return json::object();
  }
  if (what == "failed") {
    const int kind = order.value("kind", 0);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
      // The process that hung is gone; the runtime's error page is on its
      // way before the host hears of the exit (and can reload).
      view.end_hang();
      later([&view] { view.error_page(); });
    }
    // The number is passed on unchecked, so a test can also send a kind that the enum does not
    // name.
    Own<FailedArgs> args(new FailedArgs(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind)));
    view.ProcessFailed_.fire(static_cast<ICoreWebView2*>(&view), args.get());
    // The browser process is gone, and with it every object of its environment.
    if (order.value("kind", 0) == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      // Marked after the event fired, so the host's handler still gets working objects inside the
      // event, and calls it makes later are refused.
      g_gone_through = std::max(g_gone_through, view.generation_);
    }
    return {{"handlers", view.ProcessFailed_.size()}};
  }
  if (what == "zoom") {
    g_controller->put_ZoomFactor(order.value("factor", 1.0));
    g_controller->ZoomFactorChanged_.fire(static_cast<ICoreWebView2Controller*>(g_controller),
                                          static_cast<IUnknown*>(nullptr));
    // Read back after the event, because the host's handler may have set another factor; the
    // answer then shows the host's value and not the one ordered. The null event args are part of
    // this event's signature.
    double zoom = 0;
    g_controller->get_ZoomFactor(&zoom);
    return {{"zoom", zoom}};
  }
  if (what == "move") {
    SetWindowPos(g_controller->parent_, nullptr, order.value("x", 0), order.value("y", 0), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return json::object();
  }
  if (what == "min_size") {
    // What the window answers when the system asks how small it may be made
    // (as it does while the person drags its edge), and what its frame adds.
    MINMAXINFO info{};
    // The structure starts at zero, so a size of 0 in the answer means that the window procedure
    // set no minimum.
    SendMessageW(g_controller->parent_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    RECT outer{}, inner{};
    GetWindowRect(g_controller->parent_, &outer);
    GetClientRect(g_controller->parent_, &inner);
    // The client area's left and top are 0, so right and bottom are its size. Outer 816 by 639
    // with inner 800 by 600 makes a frame of 16 by 39.
    return {{"min_track", {info.ptMinTrackSize.x, info.ptMinTrackSize.y}},
            {"frame", {(outer.right - outer.left) - inner.right, (outer.bottom - outer.top) - inner.bottom}}};
  }
  if (what == "show") {
    ShowWindow(g_controller->parent_, order.value("how", SW_SHOWNORMAL));
    return json::object();
  }
  if (what == "close") {
    // Posted and not sent: closing may open a question to the person, and a sent message would
    // keep this turn, and the driver's answer, waiting until it is closed.
    PostMessageW(g_controller->parent_, WM_CLOSE, 0, 0);
    return json::object();
  }
  if (what == "foreground_other") {
    // Another window in front of the program's.
    static HWND other = [] {
      WNDCLASSEXW type{};
      type.cbSize = sizeof type;
      type.lpfnWndProc = DefWindowProcW;
      type.hInstance = GetModuleHandleW(nullptr);
      type.lpszClassName = L"MivoraStandinOther";
      RegisterClassExW(&type);
      return CreateWindowExW(0, type.lpszClassName, L"Other", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                             type.hInstance, nullptr);
    }();
    ShowWindow(other, SW_SHOW);
    SetForegroundWindow(other);
    // Whether the switch worked is asked for and not assumed, since the system may refuse to
    // change the foreground window.
    return {{"other_in_front", GetForegroundWindow() == other}};
  }
  return {{"error", "unknown order " + what}};
}

// Carries one order to the UI thread and its answer back. Both threads hold it through a
// shared_ptr, so it lives until the later of them is through with it, also when the driver does
// not wait.
struct Job {
  json order;
  json answer;
  HANDLE done = nullptr;
};

SOCKET g_driver = INVALID_SOCKET;

void send_line(const json& answer) {
  // A text that is not valid UTF-8 would make dump() throw; with this option the broken parts
  // become replacement characters. The dump has no line breaks of its own, so one answer is one
  // line.
  const std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    // send may take just part of a long answer, such as a large state, so the rest is sent from
    // where it stopped. On an error the answer is dropped, and the next recv ends the driver's
    // loop.
    const int n = send(g_driver, line.data() + sent, static_cast<int>(line.size() - sent), 0);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Runs on the driver's thread. Orders handled here directly do not pass through the runtime's
// turns; the rest become a job for the UI thread. Orders are taken one at a time, so while one
// waits for the UI thread the next line is not read.
json run_order(const std::string& line) {
  json order = json::parse(line, nullptr, false);
  if (order.is_discarded()) return {{"error", "not JSON"}};
  const std::string what = order.value("do", "");
  if (what == "ping") return {{"pong", true}};
  if (what == "windows") return {{"windows", windows_report()}};
  if (what == "processes") return {{"processes", processes_report()}};
  if (what == "taskbar_created") {
    // What Explorer broadcasts when it (re)starts and the task bar's buttons
    // are created anew.
    const UINT created = RegisterWindowMessageW(L"TaskbarButtonCreated");
    HWND window = FindWindowW(L"Mivora", nullptr);
    return {{"posted", window != nullptr && PostMessageW(window, created, 0, 0) != FALSE}};
  }
  if (what == "throw_in_task") {
    // The test build throws from a task it posts to its UI thread.
    HWND messages = FindWindowExW(HWND_MESSAGE, nullptr, L"Mivora.Messages", nullptr);
    return {{"posted", messages != nullptr && PostMessageW(messages, RegisterWindowMessageW(L"Mivora.TestThrow"), 0, 0) != FALSE}};
  }
  if (what == "query_end_session") {
    // What the system sends every top-level window before the session ends;
    // its answer is whether the window lets it.
    HWND window = FindWindowW(L"Mivora", nullptr);
    DWORD_PTR answer = 0;
    // The answer is needed, so this is sent and not posted; it gives up after 30 seconds or when
    // the window hangs. "allows" means something only if "answered" is true, as it is false for a
    // missing answer as well.
    const bool answered = window != nullptr && SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                                                   SMTO_ABORTIFHUNG, 30000, &answer) != 0;
    return {{"answered", answered}, {"allows", answer != 0}};
  }
  if (what == "end_session") {
    HWND window = FindWindowW(L"Mivora", nullptr);
    return {{"posted", window != nullptr && PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF) != FALSE}};
  }
  if (what == "press") {
    HWND window = reinterpret_cast<HWND>(order.value("hwnd", std::uintptr_t{0}));
    const int button = order.value("button", IDOK);
    // The same message a real click on the button sends to its dialog, with the id and BN_CLICKED
    // in one parameter and the button's handle in the other. Posting it lets the driver go on
    // while the dialog closes.
    const BOOL posted = PostMessageW(window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                                     reinterpret_cast<LPARAM>(GetDlgItem(window, button)));
    return {{"posted", posted != FALSE}};
  }
  auto job = std::make_shared<Job>();
  job->order = std::move(order);
  // An order whose handler opens a modal dialog does not finish until the dialog closes. With
  // "async" the driver is answered at once and can send "windows" and "press" to deal with the
  // dialog; without it this thread would wait for an answer that needs its own next order.
  const bool wait = !job->order.value("async", false);
  job->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  later([job] {
    // An exception must not leave through the window procedure, and the event has to be set
    // whatever happens, as the driver's thread waits for it without a limit. A wrongly typed field
    // in an order thus becomes an error answer.
    try {
      job->answer = run_on_ui(job->order);
    } catch (const std::exception& e) {
      job->answer = {{"error", e.what()}};
    }
    SetEvent(job->done);
  });
  if (!wait) return {{"queued", true}};
  WaitForSingleObject(job->done, INFINITE);
  CloseHandle(job->done);
  return job->answer;
}

DWORD WINAPI driver_thread(void*) {
  std::string buffer;
  char chunk[4096];
  while (true) {
    const int n = recv(g_driver, chunk, sizeof chunk, 0);
    // Zero means that the driver closed the connection and a negative number an error; the thread
    // ends and the host runs on without a driver.
    if (n <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    // What is received need not match the lines: one read may hold half an order or several.
    // Complete lines are taken out in order and the rest stays in the buffer for the next read.
    while ((end = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      send_line(run_order(line));
    }
  }
}

void connect_driver() {
  char port[16];
  if (GetEnvironmentVariableA("MIVORA_STANDIN_PORT", port, sizeof port) == 0) return;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return;
  }
  g_driver = s;
  // Closing the handle does not end the thread; it only gives up a handle nobody waits on. The
  // socket is stored before this, since the thread reads from it at once.
  CloseHandle(CreateThread(nullptr, 0, driver_thread, nullptr, 0, nullptr));
}

void read_mode() {
  wchar_t text[512];
  if (GetEnvironmentVariableW(L"MIVORA_STANDIN_LOG", text, 512) > 0) g_log_path = text;
  char mode[512];
  const DWORD length = GetEnvironmentVariableA("MIVORA_STANDIN_MODE", mode, sizeof mode);
  // A text that does not fit returns the size it needs, so a list too long for the buffer is
  // ignored as a whole and not cut in the middle of an item.
  if (length == 0 || length >= sizeof mode) return;
  std::string rest(mode);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    // For "legacy,hold-load" the first round takes "legacy" and leaves "hold-load", and the second
    // leaves nothing and ends the loop. An unknown item matches none of the tests below and has no
    // effect.
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    auto failure = [&item](HRESULT& code, int& times) {
      const auto eq = item.find('=');
      const auto colon = item.find(':');
      // "fail-environment=80004005:2" gives the code 0x80004005 and 2 times. Without a colon the
      // length wraps to a huge number, so substr takes the rest of the item, and the 1000 below
      // stands for every attempt of a test.
      code = static_cast<HRESULT>(strtoul(item.substr(eq + 1, colon - eq - 1).c_str(), nullptr, 16));
      times = colon == std::string::npos ? 1000 : atoi(item.substr(colon + 1).c_str());
    };
    if (item == "legacy") g_mode.legacy = true;
    if (item == "silent-environment") g_mode.silent_environment = true;
    if (item == "silent-controller") g_mode.silent_controller = true;
    if (item == "hold-load") g_mode.hold_load = true;
    if (item.starts_with("busy-folder=")) g_mode.busy_folder_ms = static_cast<DWORD>(atoi(item.substr(12).c_str()));
    if (item.starts_with("late-controller=")) g_mode.late_controller_ms = static_cast<DWORD>(atoi(item.substr(16).c_str()));
    if (item.starts_with("fail-environment=")) failure(g_mode.fail_environment, g_mode.fail_environment_times);
    if (item.starts_with("fail-controller=")) failure(g_mode.fail_controller, g_mode.fail_controller_times);
  }
}

}  // namespace

// The runtime's entry, as the host's loader calls it.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, PCWSTR user_data_folder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // The first call sets up what later calls share. The UI thread is noted first. The mode is read
  // before anything is answered, and the window exists before the driver connects, because its
  // orders are posted to that window.
  if (g_ui == nullptr) {
    g_ui_thread = GetCurrentThreadId();
    read_mode();
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = ui_proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"MivoraStandinRuntime";
    RegisterClassExW(&type);
    g_ui = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
    connect_driver();
  }
  // Counted before the ways out below, so unanswered and failed requests are numbered too, and the
  // record shows how often the host tried.
  const int n = g_record["environments"].get<int>() + 1;
  g_record["environments"] = n;
  g_record["runtime_type"] = runtime_type;
  g_record["user_data_folder"] = utf8(user_data_folder);
  wchar_t color[64];
  const DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", color, 64);
  // Kept from the moment of the call, while "state" also reads the variable as it is later; a test
  // can compare the two to see whether the host took it back.
  g_record["background_variable"] = length > 0 && length < 64 ? json(utf8(color)) : json(nullptr);
  note("CreateWebViewEnvironmentWithOptionsInternal " + std::to_string(n));
  if (done == nullptr) return E_POINTER;
  if (g_mode.silent_environment) return S_OK;
  // Set once, at the first request that gets this far. With busy-folder=2000 a request after 500
  // ms is told busy and one after 2500 ms is not; with 0 the comparison is false even for the
  // first.
  static const ULONGLONG first_asked = GetTickCount64();
  const bool folder_busy = GetTickCount64() - first_asked < g_mode.busy_folder_ms;
  // The user data folder, made as the runtime makes it.
  HRESULT folder_made = S_OK;
  // Creating a folder that exists also gives an error, so an error alone proves nothing and the
  // attributes decide. An existing directory is fine, a file of that name is ERROR_FILE_EXISTS,
  // and nothing there at all means that it could not be made.
  if (user_data_folder != nullptr && *user_data_folder != L'\0' &&
      SHCreateDirectoryExW(nullptr, user_data_folder, nullptr) != ERROR_SUCCESS) {
    const DWORD attributes = GetFileAttributesW(user_data_folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      folder_made = E_ACCESSDENIED;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      folder_made = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    }
  }
  // The host may release its handler as soon as this call returns, and the answer comes in a later
  // turn.
  done->AddRef();
  later([done, n, folder_busy, folder_made] {
    // A folder that cannot be made is reported before a busy one, and both before the failures
    // ordered by the mode. Whether it was busy was settled at the call and is not asked again
    // here.
    if (FAILED(folder_made)) {
      done->Invoke(folder_made, nullptr);
    } else if (folder_busy) {
      done->Invoke(HRESULT_FROM_WIN32(ERROR_BUSY), nullptr);
    } else if (n <= g_mode.fail_environment_times) {
      done->Invoke(g_mode.fail_environment, nullptr);
    } else {
      // Raised before the environment is built, because its generation_ is taken from this number;
      // the other way round a new environment would belong to the generation that was just closed
      // and would refuse every call.
      ++g_generation;
      Own<Environment> environment(new Environment);
      done->Invoke(S_OK, environment.get());
    }
    done->Release();
  });
  return S_OK;
}
