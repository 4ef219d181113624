#pragma once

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

// A started child process with the parent's ends of its pipes. Move-only; a
// process object that still holds a child when destroyed kills and reaps it, so
// no encoder outlives the object that started it. Every pipe end is close-on-exec,
// so no other child can inherit it and keep a stream open.
class Process {
 public:
  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Starts `program` with `args` (not including the program name), searching
  // PATH when the program name has no separator. Argument arrays only: no shell.
  static std::error_code spawn(const std::string& program, const std::vector<std::string>& args,
                               const SpawnOptions& options, Process& out);

  bool running() const { return pid_ > 0; }

  // The parent's reading ends; -1 when that stream is not a pipe. The caller may
  // take ownership with take_stdout/take_stderr (the Process then forgets it).
  int take_stdout();
  int take_stderr();

  // Forced termination (SIGKILL). Does nothing once the child was waited for.
  std::error_code kill();

  // Waits for the child to end. Returns its exit code, or, for a child ended by a
  // signal, 128 + signal number with `signaled` set; nullopt when waiting failed.
  struct ExitStatus {
    int code = 0;
    bool signaled = false;
  };
  std::optional<ExitStatus> wait();

  // Forgets the child without waiting for it (it is neither killed nor reaped
  // here; the kernel reparenting or a later reap takes care of it).
  void release();

 private:
  void close_fds();
  int pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// Reads a pipe line by line through a fixed buffer. Lines end at '\n'; the '\n'
// and a '\r' right before it are removed. The last line is returned at end of
// stream even without a final '\n'.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // False at end of stream (or a read error).
  bool next(std::string& line);

 private:
  int fd_;
  std::string pending_;
  size_t scan_from_ = 0;
  bool eof_ = false;
};

// Kills every child that this process started and has not yet waited for.
// For a program that is ending at once (its window closed): no encoder may
// outlive it.
void kill_all_children() noexcept;

// Closes a file descriptor, ignoring errors; -1 is fine.
void close_fd(int fd);

// Message text of a system error: the system's message, " (os error N)".
std::string os_error_text(const std::error_code& ec);

}  // namespace mivora
