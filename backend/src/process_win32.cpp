// Child processes on Windows: CreateProcessW with an explicit list of the
// handles the child inherits, pipes whose reading end we read with overlapped
// I/O (so a read can time out), and a kill-on-close job object so no child
// outlives us. Texts are UTF-8 everywhere else and UTF-16 at the system calls
// made here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "mivora/partial_output.h"
#include "mivora/process.h"
#include "win32_text.h"

namespace mivora {
namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

bool is_plain_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A folder path that names a drive or a share ("C:\x", "\\server\x"), not
// one taken from the current folder or drive (".", "x", "\x", "C:x").
bool is_full_folder(std::wstring_view folder) {
  if (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) return true;
  return folder.size() >= 2 && (folder[0] == L'\\' || folder[0] == L'/') && (folder[1] == L'\\' || folder[1] == L'/');
}

// A program named without a folder, found as the system's program search
// finds it but never in the current folder (a file planted where the person
// happens to run a program from must not run): the system folders, then the
// full folders of PATH, in order. The running program's own folder is left to
// the caller, who names such a program by its path.
std::optional<std::wstring> find_program(const std::wstring& name) {
  std::vector<std::wstring> folders;
  wchar_t buffer[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) folders.emplace_back(buffer, length);
  length = ::GetWindowsDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) folders.emplace_back(buffer, length);
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (size > 0) {
    std::wstring path(size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    std::size_t start = 0;
    while (start <= path.size()) {
      const std::size_t end = std::min(path.find(L';', start), path.size());
      std::wstring folder = path.substr(start, end - start);
      start = end + 1;
      // "C:\Program Files\x" may be quoted in PATH.
      folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
      if (is_full_folder(folder)) folders.push_back(std::move(folder));
    }
  }
  // As CreateProcessW does, a name without an extension is a ".exe".
  const std::wstring file = name.find(L'.') == std::wstring::npos ? name + L".exe" : name;
  for (auto& folder : folders) {
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    if (is_plain_file(folder + file)) return folder + file;
  }
  return std::nullopt;
}

HANDLE to_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t to_native(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The job every child joins. Its one handle is never closed by us: the system
// closes it when this process ends, however it ends, and the job then kills
// every process still in it.
std::atomic<HANDLE> g_job{nullptr};
std::once_flag g_job_once;
DWORD g_job_error = ERROR_SUCCESS;

// Children that could not join the job (a job around Mivora that forbids
// nesting): they run all the same, and kill_all_children ends them one by one.
// Process handles, guarded by g_outside_mutex.
std::mutex g_outside_mutex;
std::set<HANDLE> g_outside_job;

HANDLE children_job() {
  std::call_once(g_job_once, [] {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
      g_job_error = ::GetLastError();
      return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      g_job_error = ::GetLastError();
      ::CloseHandle(job);
      return;
    }
    g_job = job;
  });
  const HANDLE job = g_job.load();
  if (job == nullptr) ::SetLastError(g_job_error);
  return job;
}

// A pipe whose reading end (ours) is opened for overlapped I/O and whose
// writing end (the child's) is inheritable. Anonymous pipes cannot do
// overlapped I/O, so this is a named pipe with a name of its own.
std::error_code make_pipe(OwnedHandle& read_end, OwnedHandle& write_end) {
  static std::atomic<unsigned long> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\mivora-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
  constexpr DWORD kBufferSize = 64 * 1024;
  read_end.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                    kBufferSize, kBufferSize, 0, nullptr));
  if (read_end.get() == INVALID_HANDLE_VALUE) {
    read_end.release();
    return last_error();
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  write_end.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (write_end.get() == INVALID_HANDLE_VALUE) {
    write_end.release();
    return last_error();
  }
  return {};
}

std::error_code open_null_device(bool for_reading, OwnedHandle& out) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  out.reset(::CreateFileW(L"NUL", for_reading ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (out.get() == INVALID_HANDLE_VALUE) {
    out.release();
    return last_error();
  }
  return {};
}

// An inheritable copy of one of our own standard handles, or none when we have
// none (a windowed program).
std::error_code inherit_own(DWORD which, OwnedHandle& out) {
  const HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    // Not a handle that can be passed on (a console of an old system): the
    // child goes without that stream.
    return {};
  }
  out.reset(copy);
  return {};
}

}  // namespace

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring quote_command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
  // The program name is read up to the closing quote, without escapes; a
  // name with a quote in it is no valid file name anyway.
  std::wstring line = L"\"" + program + L"\"";
  for (const std::wstring& arg : args) {
    line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    // Backslashes are literal except in a run that ends at a quote: there the
    // run is doubled, and the quote itself escaped; a run before the closing
    // quote is doubled too.
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') {
        line.append(backslashes * 2 + 1, L'\\');
      } else {
        line.append(backslashes, L'\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

void Pipe::close() noexcept {
  if (handle_ != kNone) ::CloseHandle(to_handle(handle_));
  handle_ = kNone;
}

std::ptrdiff_t Pipe::read(char* buffer, std::size_t size, std::optional<std::chrono::milliseconds> timeout) {
  if (handle_ == kNone) return kError;
  // One event per reading thread, reused for every read it makes.
  struct ThreadEvent {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~ThreadEvent() {
      if (event != nullptr) ::CloseHandle(event);
    }
  };
  thread_local ThreadEvent thread_event;
  if (thread_event.event == nullptr) return kError;

  const HANDLE pipe = to_handle(handle_);
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  // A read that completes with no bytes is a zero-length write of the child's,
  // not the end of the stream, which is ERROR_BROKEN_PIPE: read on.
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = thread_event.event;
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer, wanted, nullptr, &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) return 0;
      if (error != ERROR_IO_PENDING) return kError;
      if (timeout) {
        const auto ms = std::clamp<long long>(timeout->count(), 0, INFINITE - 1);
        if (::WaitForSingleObject(thread_event.event, static_cast<DWORD>(ms)) == WAIT_TIMEOUT) {
          ::CancelIoEx(pipe, &overlapped);
          // The read may still have completed before the cancel took effect.
          if (::GetOverlappedResult(pipe, &overlapped, &got, TRUE)) {
            return got > 0 ? static_cast<std::ptrdiff_t>(got) : kTimedOut;
          }
          const DWORD cancel_error = ::GetLastError();
          if (cancel_error == ERROR_OPERATION_ABORTED) return kTimedOut;
          return cancel_error == ERROR_BROKEN_PIPE ? 0 : kError;
        }
      }
    }
    if (!::GetOverlappedResult(pipe, &overlapped, &got, TRUE)) {
      return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : kError;
    }
    if (got > 0) return static_cast<std::ptrdiff_t>(got);
  }
}

std::string os_error_message(const std::error_code& ec) {
  if (ec.category() != std::system_category()) return ec.message();
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text != nullptr) message = utf8_from_wide(std::wstring_view(text, length));
  if (text != nullptr) ::LocalFree(text);
  // The system's messages end with a line break.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "Unknown error" : message;
}

std::error_code Process::spawn(const std::string& program, const std::vector<std::string>& args,
                               const SpawnOptions& options, Process& out) {
  if (program.empty() || program.find('"') != std::string::npos) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::wstring wide_program = wide_from_utf8(program);
  // A name without a folder is looked up here, not by CreateProcessW, whose
  // search starts in the current folder; a path is started as it is.
  if (program.find_first_of("\\/:") == std::string::npos) {
    auto found = find_program(wide_program);
    if (!found) return {ERROR_FILE_NOT_FOUND, std::system_category()};
    wide_program = std::move(*found);
  }
  std::vector<std::wstring> wide_args;
  wide_args.reserve(args.size());
  for (const auto& a : args) wide_args.push_back(wide_from_utf8(a));
  std::wstring command_line = quote_command_line(wide_program, wide_args);
  // The system's limit for a command line, counting its terminating zero.
  if (command_line.size() >= 32767) return std::make_error_code(std::errc::argument_list_too_long);

  OwnedHandle out_read, out_write, err_read, err_write, child_in, child_out, child_err;
  std::error_code ec;
  const auto stream = [&](Stdio mode, DWORD own, bool input, OwnedHandle& pipe_read, OwnedHandle& pipe_write,
                          OwnedHandle& child_end) -> std::error_code {
    switch (mode) {
      case Stdio::inherit: return inherit_own(own, child_end);
      case Stdio::null_device: return open_null_device(input, child_end);
      case Stdio::pipe:
        // Standard input is never a pipe here: the engine has nothing to send.
        if (input) return open_null_device(true, child_end);
        if (auto e = make_pipe(pipe_read, pipe_write)) return e;
        child_end.reset(pipe_write.release());
        return {};
    }
    return {};
  };
  OwnedHandle unused_read, unused_write;
  if ((ec = stream(options.in, STD_INPUT_HANDLE, true, unused_read, unused_write, child_in))) return ec;
  if ((ec = stream(options.out, STD_OUTPUT_HANDLE, false, out_read, out_write, child_out))) return ec;
  if ((ec = stream(options.err, STD_ERROR_HANDLE, false, err_read, err_write, child_err))) return ec;

  // Exactly these handles are inherited, so concurrent starts never pass
  // their pipe ends to each other's children.
  std::vector<HANDLE> inherited;
  for (const OwnedHandle* h : {&child_in, &child_out, &child_err}) {
    if (h->get() != nullptr && std::find(inherited.begin(), inherited.end(), h->get()) == inherited.end()) {
      inherited.push_back(h->get());
    }
  }
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<unsigned char> attribute_buffer(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) return last_error();
  struct AttributeListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
  } attribute_guard{attributes};
  if (!inherited.empty() &&
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return last_error();
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in.get();
  startup.StartupInfo.hStdOutput = child_out.get();
  startup.StartupInfo.hStdError = child_err.get();
  startup.lpAttributeList = attributes;

  const HANDLE job = children_job();

  PROCESS_INFORMATION info{};
  // Started suspended, so that it is in the job before it can start anything.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(wide_program.c_str(), command_line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &info)) {
    return last_error();
  }
  OwnedHandle thread(info.hThread);
  Process child;
  child.pid_ = to_native(info.hProcess);
  if (job == nullptr || !::AssignProcessToJobObject(job, info.hProcess)) {
    // Outside the job it still ends when killed, waited for, or when Mivora
    // ends by its own hand; only Mivora killed from outside leaves it running.
    std::lock_guard lock(g_outside_mutex);
    g_outside_job.insert(info.hProcess);
  }
  ::ResumeThread(thread.get());

  child.stdout_ = Pipe(out_read.get() != nullptr ? to_native(out_read.release()) : Pipe::kNone);
  child.stderr_ = Pipe(err_read.get() != nullptr ? to_native(err_read.release()) : Pipe::kNone);
  out = std::move(child);
  return {};
}

std::error_code Process::kill() {
  if (pid_ <= 0) return std::make_error_code(std::errc::no_such_process);
  const HANDLE process = to_handle(pid_);
  if (::TerminateProcess(process, 1)) return {};
  const std::error_code error = last_error();
  // A child that has already ended cannot be terminated, and needs not be.
  if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return {};
  return error;
}

bool Process::exited(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return false;
  const auto ms = std::clamp<long long>(timeout.count(), 0, INFINITE - 1);
  return ::WaitForSingleObject(to_handle(pid_), static_cast<DWORD>(ms)) != WAIT_TIMEOUT;
}

std::optional<Process::ExitStatus> Process::wait() {
  if (pid_ <= 0) return std::nullopt;
  OwnedHandle process(to_handle(std::exchange(pid_, -1)));
  DWORD code = 0;
  const bool ok =
      ::WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process.get(), &code);
  {
    // Forgotten before the handle closes, so kill_all_children never uses a
    // closed (or reused) handle.
    std::lock_guard lock(g_outside_mutex);
    g_outside_job.erase(process.get());
  }
  if (!ok) return std::nullopt;
  return ExitStatus{static_cast<int>(code), false};
}

void kill_all_children() noexcept {
  // Every child in the job, and only children are; then those outside it.
  if (const HANDLE job = g_job.load()) ::TerminateJobObject(job, 1);
  {
    std::lock_guard lock(g_outside_mutex);
    for (const HANDLE process : g_outside_job) ::TerminateProcess(process, 1);
  }
  remove_live_partial_outputs();
}

}  // namespace mivora
