#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mivora {

// How a child's standard stream is set up.
enum class Stdio { inherit, null_device, pipe };

struct SpawnOptions {
  Stdio in = Stdio::inherit;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
};

// The parent's reading end of a pipe from a child: a file descriptor on POSIX,
// a HANDLE on Windows. Move-only; closed on destruction.
class Pipe {
 public:
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;

  Pipe() = default;
  explicit Pipe(Native handle) : handle_(handle) {}
  Pipe(Pipe&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { close(); }

  bool valid() const { return handle_ != kNone; }
  void close() noexcept;

  // Outcome of one read: bytes read (> 0), end of stream (0), or one of these.
  static constexpr std::ptrdiff_t kError = -1;
  static constexpr std::ptrdiff_t kTimedOut = -2;

  // Reads up to `size` bytes, waiting for at least one. With a timeout, gives
  // kTimedOut when nothing arrived within it. A read error counts as kError.
  std::ptrdiff_t read(char* buffer, std::size_t size,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

 private:
  Native handle_ = kNone;
};

// A started child process with the parent's ends of its pipes. Move-only; a
// process object that still holds a child when destroyed kills and reaps it.
//
// No child outlives Mivora, however Mivora ends: on Linux every child gets a
// parent-death signal (SIGKILL) before it runs the program, so it ends when the
// thread that started it ends, and a child whose parent died during the start
// never runs at all. Keep a child on the thread that started it, as the engine
// does (each run starts and waits on the same thread). On Windows every child
// belongs to a job object that kills it when Mivora's last handle closes; where
// a job around Mivora forbids that, the child runs outside it and still ends
// by kill(), by the destructor and by kill_all_children.
//
// Pipe ends are never inherited by any other child, so no child keeps another
// one's stream open.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts `program` with `args` (not including the program name), searching
  // the system's program path when the name has no separator. Argument arrays
  // only: no shell. The child gets default signal handling, an empty signal
  // mask and a process group of its own, so a Ctrl+C at the terminal reaches
  // Mivora alone, which decides what to stop. On Windows the child starts
  // without a console window (CREATE_NO_WINDOW; so also without Mivora's
  // console and its Ctrl+C), inherits the handles of its own standard streams
  // and no others, and gets its arguments quoted as CommandLineToArgvW splits
  // them; `program` and `args` are UTF-8 there as everywhere.
  static std::error_code spawn(const std::string& program, const std::vector<std::string>& args,
                               const SpawnOptions& options, Process& out);

  bool running() const { return pid_ > 0; }

  // The parent's reading ends; an invalid Pipe when that stream is no pipe or
  // was already taken.
  Pipe take_stdout() { return std::move(stdout_); }
  Pipe take_stderr() { return std::move(stderr_); }

  // Forced termination (SIGKILL; exit code 1 on Windows). Does nothing once
  // the child was waited for.
  std::error_code kill();

  // Whether the child has ended, waiting up to `timeout` for it. The child is
  // not reaped: wait() still gives its status. False once it was waited for.
  bool exited(std::chrono::milliseconds timeout);

  // Waits for the child to end. Returns its exit code, or, for a child ended by a
  // signal, 128 + signal number with `signaled` set; nullopt when waiting failed.
  // Either way the child is forgotten afterwards and never signalled again.
  struct ExitStatus {
    int code = 0;
    bool signaled = false;
  };
  std::optional<ExitStatus> wait();

 private:
  // Closes our pipe ends and kills and reaps a child still held.
  void end_child() noexcept;

  std::intptr_t pid_ = -1;  // the process id (POSIX) or process handle (Windows)
  Pipe stdout_;
  Pipe stderr_;
};

// Reads a pipe line by line through a fixed buffer. Lines end at '\n'; the '\n'
// and a '\r' right before it are removed. The last line is returned at end of
// stream even without a final '\n'. A line longer than kMaxLineBytes is dropped
// whole, so a stream without line ends cannot take unbounded memory.
class LineReader {
 public:
  explicit LineReader(Pipe& pipe) : pipe_(pipe) {}
  // False at end of stream (or a read error).
  bool next(std::string& line);

  static constexpr std::size_t kMaxLineBytes = 1 << 20;

 private:
  Pipe& pipe_;
  std::string pending_;
  std::size_t scan_from_ = 0;
  bool eof_ = false;
  bool overlong_ = false;  // dropping the rest of an overlong line
};

// Kills every child that this process started and has not yet waited for, and
// removes the partial outputs of the conversions they were writing. For a
// program that is ending at once: no encoder and no partial file may outlive it.
void kill_all_children() noexcept;

#ifndef _WIN32
// Stops (SIGSTOP) or continues (SIGCONT) every child not yet waited for: the
// children have process groups of their own, so the terminal's job control
// reaches them only through this.
void pause_all_children(bool pause) noexcept;
#endif

// The system's message for an error (on Windows, FormatMessage's text for the
// system's error numbers, which the standard library does not translate).
std::string os_error_message(const std::error_code& ec);

// Message text of a system error: the system's message, " (os error N)".
std::string os_error_text(const std::error_code& ec);

}  // namespace mivora
