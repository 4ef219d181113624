// mivora-cli's platform layer on POSIX: signals, job control among them, taken
// by sigtimedwait on the main thread; the width from TIOCGWINSZ (read again
// after SIGWINCH).
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "terminal.h"

namespace mivora::cli {
namespace {

std::atomic<int> g_width{0};  // 0: to be read again

void on_window_change(int) { g_width.store(0); }

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) sigaddset(&set, sig);
  return set;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void take_over_signals() {
  const sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = on_window_change;
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, nullptr);
}

std::optional<StopRequest> wait_for_stop(std::chrono::milliseconds timeout) {
  const sigset_t set = stop_signals();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  const int sig = sigtimedwait(&set, nullptr, &wait);
  if (sig < 0) return std::nullopt;
  if (sig == SIGTSTP) return StopRequest{Stop::suspend, 0};
  if (sig == SIGCONT) return StopRequest{Stop::resume, 0};
  return StopRequest{sig == SIGINT ? Stop::interrupt : Stop::terminate, 128 + sig};
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool line_control_allowed() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

bool colours_allowed() {
  const char* no_colour = std::getenv("NO_COLOR");
  return (no_colour == nullptr || *no_colour == '\0') && line_control_allowed();
}

int terminal_width() {
  int width = g_width.load();
  if (width > 0) return width;
  winsize size{};
  width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  g_width.store(width);
  return width;
}

bool write_stdout(std::string_view text) { return write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }

bool stdout_reader_gone() {
  // A pipe whose reading end closed reports an error condition on the writing end.
  pollfd p{STDOUT_FILENO, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

// SIGSTOP rather than SIGTSTP, which is blocked here and taken by
// wait_for_stop; the shell reports the job as stopped either way.
void stop_self() { ::raise(SIGSTOP); }

void end_now(int code) { std::_Exit(code); }

}  // namespace mivora::cli
