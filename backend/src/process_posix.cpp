// Child processes on POSIX: fork and execve with argument arrays, pipes created
// close-on-exec, SIGKILL for forced termination, and a parent-death signal so no
// child outlives us.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "mivora/partial_output.h"
#include "mivora/process.h"

extern char** environ;

namespace mivora {
namespace {

// Children started and not yet reaped, for kill_all_children.
std::mutex g_children_mutex;
std::set<pid_t> g_children;  // guarded by g_children_mutex

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

struct PipeEnds {
  int read_end = -1;
  int write_end = -1;
  ~PipeEnds() {
    close_fd(read_end);
    close_fd(write_end);
  }
};

std::error_code make_pipe(PipeEnds& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {errno, std::system_category()};
  p.read_end = fds[0];
  p.write_end = fds[1];
  return {};
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file the system's program search finds for a bare name, as execvp
// would, but never in the current folder: an empty or relative PATH entry is
// skipped (a file planted where the person happens to run a program from
// must not run).
std::optional<std::string> search_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = dir + "/" + name;
    if (!dir.empty() && dir.front() == '/' && is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// What the child does with one standard stream: -2 leave it, -3 the null
// device, otherwise dup this descriptor onto it.
constexpr int kLeave = -2;
constexpr int kNullDevice = -3;

int stream_source(Stdio mode, int pipe_end) {
  switch (mode) {
    case Stdio::inherit: return kLeave;
    case Stdio::null_device: return kNullDevice;
    case Stdio::pipe: return pipe_end;
  }
  return kLeave;
}

// In the forked child: only async-signal-safe calls from here to execve.
[[noreturn]] void exec_child(pid_t parent, const char* file, char* const* argv, const int sources[3], int report_fd) {
  int err = 0;
#ifdef __linux__
  // Ends the child when the thread that started it ends, however that happens.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
  // The parent may have died before the line above took effect.
  if (err == 0 && ::getppid() != parent) _exit(127);
#else
  (void)parent;
#endif
  if (err == 0 && ::setpgid(0, 0) != 0) err = errno;
  if (err == 0) {
    // Ignored signals and the signal mask survive exec; handlers do not.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGWINCH}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  for (int target = 0; target < 3 && err == 0; ++target) {
    int source = sources[target];
    if (source == kLeave) continue;
    if (source == kNullDevice) {
      source = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (source < 0) {
        err = errno;
        break;
      }
    }
    if (source == target) {
      // dup2 onto itself would keep close-on-exec set.
      if (::fcntl(target, F_SETFD, 0) != 0) err = errno;
    } else if (::dup2(source, target) < 0) {
      err = errno;
    }
  }
  if (err == 0) {
    ::execve(file, argv, environ);
    err = errno;
  }
  // Tell the parent why; it is waiting on the report pipe.
  ssize_t unused = ::write(report_fd, &err, sizeof err);
  (void)unused;
  _exit(127);
}

}  // namespace

void Pipe::close() noexcept {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

std::ptrdiff_t Pipe::read(char* buffer, std::size_t size, std::optional<std::chrono::milliseconds> timeout) {
  const int fd = static_cast<int>(handle_);
  if (timeout) {
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
      if (ready > 0) break;
      if (ready == 0) return kTimedOut;
      if (errno != EINTR) return kError;
    }
  }
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? kError : n;
}

std::string os_error_message(const std::error_code& ec) { return ec.message(); }

std::error_code Process::spawn(const std::string& program, const std::vector<std::string>& args,
                               const SpawnOptions& options, Process& out) {
  // Everything the child needs is prepared here: after fork it may only make
  // async-signal-safe calls.
  std::string file = program;
  if (program.find('/') == std::string::npos) {
    auto found = search_path(program);
    if (!found) return std::make_error_code(std::errc::no_such_file_or_directory);
    file = std::move(*found);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  PipeEnds out_pipe, err_pipe, report;
  std::error_code ec;
  if (options.out == Stdio::pipe && (ec = make_pipe(out_pipe))) return ec;
  if (options.err == Stdio::pipe && (ec = make_pipe(err_pipe))) return ec;
  if ((ec = make_pipe(report))) return ec;
  const int sources[3] = {stream_source(options.in == Stdio::pipe ? Stdio::null_device : options.in, -1),
                          stream_source(options.out, out_pipe.write_end),
                          stream_source(options.err, err_pipe.write_end)};

  const pid_t parent = ::getpid();
  pid_t pid;
  {
    // Held across the fork so kill_all_children never misses a child that exists.
    std::lock_guard lock(g_children_mutex);
    pid = ::fork();
    if (pid == 0) exec_child(parent, file.c_str(), argv.data(), sources, report.write_end);
    if (pid < 0) return {errno, std::system_category()};
    g_children.insert(pid);
  }
  close_fd(report.write_end);
  report.write_end = -1;
  close_fd(out_pipe.write_end);
  out_pipe.write_end = -1;
  close_fd(err_pipe.write_end);
  err_pipe.write_end = -1;

  // The report pipe closes without data when execve succeeded.
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report.read_end, &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  Process child;
  child.pid_ = pid;
  if (n > 0) {
    child.wait();
    return {child_errno != 0 ? child_errno : EIO, std::system_category()};
  }
  child.stdout_ = Pipe(std::exchange(out_pipe.read_end, -1));
  child.stderr_ = Pipe(std::exchange(err_pipe.read_end, -1));
  out = std::move(child);
  return {};
}

std::error_code Process::kill() {
  if (pid_ <= 0) return std::make_error_code(std::errc::no_such_process);
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return {errno, std::system_category()};
  return {};
}

bool Process::exited(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return false;
#ifdef SYS_pidfd_open
  // A pidfd becomes readable when the child ends; older kernels lack it.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    return ready != 0;
  }
#endif
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || info.si_pid != 0) return true;  // ended (or no longer ours to wait for)
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(16000));
  }
}

std::optional<Process::ExitStatus> Process::wait() {
  if (pid_ <= 0) return std::nullopt;
  const auto pid = static_cast<pid_t>(pid_);
  pid_ = -1;
  // Wait without reaping, then forget and reap under the registry lock: once
  // reaped the id may be reused, and kill_all_children must not hit a stranger.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  std::lock_guard lock(g_children_mutex);
  g_children.erase(pid);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (r < 0 || reaped != pid) return std::nullopt;
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), false};
  if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), true};
  return std::nullopt;
}

void kill_all_children() noexcept {
  {
    std::lock_guard lock(g_children_mutex);
    for (const pid_t pid : g_children) ::kill(pid, SIGKILL);
  }
  remove_live_partial_outputs();
}

void pause_all_children(bool pause) noexcept {
  std::lock_guard lock(g_children_mutex);
  for (const pid_t pid : g_children) ::kill(pid, pause ? SIGSTOP : SIGCONT);
}

}  // namespace mivora
