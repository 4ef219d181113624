// mivora-cli's platform layer on Windows: Ctrl+C, Ctrl+Break and the closing
// of the console arrive through the console control handler, which runs on a
// thread of the system's and hands them to wait_for_stop; text goes to a
// console as UTF-16 through WriteConsoleW and to a file or pipe as UTF-8 bytes.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "terminal.h"

namespace mivora::cli {
namespace {

// Exit codes as a POSIX shell would report the matching signals, so scripts
// see the same on both systems: Ctrl+C and Ctrl+Break as SIGINT, the console
// closing as SIGHUP, a log-off or shutdown as SIGTERM.
constexpr int kInterrupted = 130;
constexpr int kHangUp = 129;
constexpr int kTerminated = 143;

std::mutex g_stop_mutex;
std::condition_variable g_stop_arrived;
std::deque<StopRequest> g_stops;  // guarded by g_stop_mutex

BOOL WINAPI on_console_event(DWORD event) {
  StopRequest request{Stop::interrupt, kInterrupted};
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: break;
    case CTRL_CLOSE_EVENT: request = {Stop::terminate, kHangUp}; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: request = {Stop::terminate, kTerminated}; break;
    default: return FALSE;
  }
  {
    std::lock_guard lock(g_stop_mutex);
    g_stops.push_back(request);
  }
  g_stop_arrived.notify_all();
  // The system ends the process as soon as this returns for the closing
  // events; the main thread ends it itself, within the grace time.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

HANDLE stdout_handle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// Asks the console to read "\r", erase-line and colour sequences as such;
// consoles before Windows 10 cannot, and are then written plain lines.
bool enable_virtual_terminal(HANDLE handle) {
  DWORD mode = 0;
  if (!::GetConsoleMode(handle, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool g_virtual_terminal = false;  // set once, before any other thread starts

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

bool write_all(HANDLE handle, std::string_view text) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (is_console(handle)) {
    std::wstring wide = widen(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0) {
        return false;
      }
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
      return false;
    }
    text.remove_prefix(written);
  }
  return true;
}

}  // namespace

void take_over_signals() {
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  g_virtual_terminal = is_console(stdout_handle()) && enable_virtual_terminal(stdout_handle());
  if (is_console(::GetStdHandle(STD_ERROR_HANDLE))) enable_virtual_terminal(::GetStdHandle(STD_ERROR_HANDLE));
}

std::optional<StopRequest> wait_for_stop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_stop_mutex);
  if (!g_stop_arrived.wait_for(lock, timeout, [] { return !g_stops.empty(); })) return std::nullopt;
  const StopRequest request = g_stops.front();
  g_stops.pop_front();
  return request;
}

// A console that takes line control gets the live line; any other gets the
// plain lines a log gets.
bool stdout_is_terminal() { return g_virtual_terminal; }

bool line_control_allowed() { return g_virtual_terminal; }

bool colours_allowed() {
  const char* no_colour = std::getenv("NO_COLOR");
  return (no_colour == nullptr || *no_colour == '\0') && g_virtual_terminal;
}

int terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(stdout_handle(), &info)) return 80;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : 80;
}

bool write_stdout(std::string_view text) { return write_all(stdout_handle(), text); }

void write_stderr(std::string_view text) { write_all(::GetStdHandle(STD_ERROR_HANDLE), text); }

// What the system says of one end of a pipe (FILE_PIPE_LOCAL_INFORMATION).
struct PipeLocalInformation {
  ULONG type, configuration, maximum_instances, current_instances, inbound_quota, read_data_available,
      outbound_quota, write_quota_available, state, end;
};
struct IoStatus {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
constexpr int kFilePipeLocalInformation = 24;
constexpr ULONG kPipeDisconnected = 1;  // FILE_PIPE_DISCONNECTED_STATE
constexpr ULONG kPipeClosing = 4;       // FILE_PIPE_CLOSING_STATE: the other end closed
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);

bool stdout_reader_gone() {
  // A pipe whose reading end closed cannot be peeked into any more; but the
  // writing end of an anonymous pipe cannot be peeked into at all (it has no
  // read access), only asked for its state, which the handle's attribute
  // access allows. (A zero-byte write would tell too, but its reader would
  // take it for the end of its input.)
  const HANDLE handle = stdout_handle();
  if (::GetFileType(handle) != FILE_TYPE_PIPE) return false;
  if (::PeekNamedPipe(handle, nullptr, 0, nullptr, nullptr, nullptr)) return false;
  const DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED) return true;
  static const auto query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  if (query == nullptr) return false;
  IoStatus status{};
  PipeLocalInformation info{};
  if (query(handle, &status, &info, sizeof info, kFilePipeLocalInformation) < 0) return false;
  return info.state == kPipeClosing || info.state == kPipeDisconnected;
}

void end_now(int code) { std::_Exit(code); }

void load_libraries_from_system_only() { ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

std::vector<std::string> arguments_from_wide(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (arg.empty()) {
      args.emplace_back();
      continue;
    }
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), utf8.data(), length, nullptr, nullptr);
    args.push_back(std::move(utf8));
  }
  return args;
}

}  // namespace mivora::cli
