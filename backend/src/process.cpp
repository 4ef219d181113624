// The platform-neutral part of the process layer.
#include "mivora/process.h"

#include <utility>

namespace mivora {

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {
  other.pid_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    end_child();
    pid_ = std::exchange(other.pid_, -1);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Process::~Process() { end_child(); }

void Process::end_child() noexcept {
  stdout_.close();
  stderr_.close();
  if (pid_ > 0) {
    kill();
    wait();
  }
}

bool LineReader::next(std::string& line) {
  for (;;) {
    const std::size_t nl = pending_.find('\n', scan_from_);
    if (nl != std::string::npos && overlong_) {
      // The rest of a line that grew past the limit: dropped with its start.
      pending_.erase(0, nl + 1);
      scan_from_ = 0;
      overlong_ = false;
      continue;
    }
    if (nl != std::string::npos) {
      std::size_t end = nl;
      if (end > 0 && pending_[end - 1] == '\r') --end;
      line.assign(pending_, 0, end);
      pending_.erase(0, nl + 1);
      scan_from_ = 0;
      return true;
    }
    scan_from_ = pending_.size();
    if (pending_.size() > kMaxLineBytes) {
      pending_.clear();
      scan_from_ = 0;
      overlong_ = true;
    }
    if (eof_) {
      if (pending_.empty() || overlong_) return false;
      line = std::move(pending_);
      pending_.clear();
      scan_from_ = 0;
      return true;
    }
    char buffer[8192];
    const std::ptrdiff_t n = pipe_.read(buffer, sizeof buffer);
    if (n <= 0) {
      eof_ = true;
    } else {
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

std::string os_error_text(const std::error_code& ec) {
  return os_error_message(ec) + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace mivora
