// Child processes on POSIX: posix_spawn with argument arrays, pipes created
// close-on-exec, SIGKILL for forced termination.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "mivora/process.h"

extern char** environ;

namespace mivora {
namespace {

// Children started and not yet reaped, for kill_all_children.
std::mutex g_children_mutex;
std::set<pid_t> g_children;  // guarded by g_children_mutex

void untrack(pid_t pid) {
  std::lock_guard lock(g_children_mutex);
  g_children.erase(pid);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

std::error_code make_pipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {errno, std::system_category()};
  p.read_end = fds[0];
  p.write_end = fds[1];
  return {};
}

// Sets up one standard stream of the child. For a pipe, `child_end` is the end
// the child gets; the parent keeps the other.
int add_stream(posix_spawn_file_actions_t& actions, Stdio mode, int target_fd, int child_end) {
  switch (mode) {
    case Stdio::inherit:
      return 0;
    case Stdio::null_device:
      return posix_spawn_file_actions_addopen(&actions, target_fd, "/dev/null",
                                              target_fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    case Stdio::pipe:
      // dup2 clears close-on-exec on the target descriptor only.
      return posix_spawn_file_actions_adddup2(&actions, child_end, target_fd);
  }
  return EINVAL;
}

}  // namespace

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), stdout_fd_(other.stdout_fd_), stderr_fd_(other.stderr_fd_) {
  other.pid_ = other.stdout_fd_ = other.stderr_fd_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    this->~Process();
    pid_ = other.pid_;
    stdout_fd_ = other.stdout_fd_;
    stderr_fd_ = other.stderr_fd_;
    other.pid_ = other.stdout_fd_ = other.stderr_fd_ = -1;
  }
  return *this;
}

Process::~Process() {
  close_fds();
  if (pid_ > 0) {
    kill();
    wait();
  }
}

void Process::close_fds() {
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  stdout_fd_ = stderr_fd_ = -1;
}

std::error_code Process::spawn(const std::string& program, const std::vector<std::string>& args,
                               const SpawnOptions& options, Process& out) {
  Pipe out_pipe, err_pipe;
  const auto cleanup = [&] {
    close_fd(out_pipe.read_end);
    close_fd(out_pipe.write_end);
    close_fd(err_pipe.read_end);
    close_fd(err_pipe.write_end);
  };
  std::error_code ec;
  if (options.out == Stdio::pipe && (ec = make_pipe(out_pipe))) return cleanup(), ec;
  if (options.err == Stdio::pipe && (ec = make_pipe(err_pipe))) return cleanup(), ec;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  int rc = add_stream(actions, options.in, STDIN_FILENO, -1);
  if (rc == 0) rc = add_stream(actions, options.out, STDOUT_FILENO, out_pipe.write_end);
  if (rc == 0) rc = add_stream(actions, options.err, STDERR_FILENO, err_pipe.write_end);

  // The child gets default signal handling and its own process group, so a
  // Ctrl+C at the terminal reaches Mivora, which decides what to stop.
  sigset_t no_signals, default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGINT);
  sigaddset(&default_signals, SIGTERM);
  sigaddset(&default_signals, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &default_signals);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                            POSIX_SPAWN_SETPGROUP));
  }

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (rc == 0) {
    // Hold the registry lock across the spawn so kill_all_children never misses
    // a child that exists.
    std::lock_guard lock(g_children_mutex);
    const bool search = program.find('/') == std::string::npos;
    rc = search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    if (rc == 0) g_children.insert(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    cleanup();
    return {rc, std::system_category()};
  }

  close_fd(out_pipe.write_end);
  close_fd(err_pipe.write_end);
  out = Process();
  out.pid_ = pid;
  out.stdout_fd_ = out_pipe.read_end;
  out.stderr_fd_ = err_pipe.read_end;
  return {};
}

int Process::take_stdout() {
  const int fd = stdout_fd_;
  stdout_fd_ = -1;
  return fd;
}

int Process::take_stderr() {
  const int fd = stderr_fd_;
  stderr_fd_ = -1;
  return fd;
}

std::error_code Process::kill() {
  if (pid_ <= 0) return std::make_error_code(std::errc::no_such_process);
  if (::kill(pid_, SIGKILL) != 0) return {errno, std::system_category()};
  return {};
}

std::optional<Process::ExitStatus> Process::wait() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::nullopt;
  untrack(pid_);
  pid_ = -1;
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), false};
  if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), true};
  return std::nullopt;
}

void Process::release() {
  close_fds();
  if (pid_ > 0) untrack(pid_);
  pid_ = -1;
}

void kill_all_children() noexcept {
  std::lock_guard lock(g_children_mutex);
  for (const pid_t pid : g_children) ::kill(pid, SIGKILL);
}

bool LineReader::next(std::string& line) {
  for (;;) {
    const size_t nl = pending_.find('\n', scan_from_);
    if (nl != std::string::npos) {
      size_t end = nl;
      if (end > 0 && pending_[end - 1] == '\r') --end;
      line.assign(pending_, 0, end);
      pending_.erase(0, nl + 1);
      scan_from_ = 0;
      return true;
    }
    scan_from_ = pending_.size();
    if (eof_) {
      if (pending_.empty()) return false;
      line = std::move(pending_);
      pending_.clear();
      scan_from_ = 0;
      return true;
    }
    char buffer[8192];
    ssize_t n;
    do {
      n = ::read(fd_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      eof_ = true;
    } else {
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }
}

}  // namespace mivora
