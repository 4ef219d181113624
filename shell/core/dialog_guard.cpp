#include "dialog_guard.h"

#include <utility>

namespace mivora::shell {

std::optional<ReplyFn> DialogGuard::begin(ReplyFn done) {
  if (*showing_) return std::nullopt;
  *showing_ = true;
  return [showing = showing_, done = std::move(done)](Reply reply) {
    *showing = false;
    done(std::move(reply));
  };
}

void DialogQueue::run(Show show) {
  waiting_.push_back(std::move(show));
  next();
}

void DialogQueue::next() {
  // A modal dialog closes inside `show`: the loop here takes the next one, on
  // the outermost call, never one dialog's call inside another's.
  if (draining_) return;
  draining_ = true;
  while (!showing_ && !waiting_.empty()) {
    Show show = std::move(waiting_.front());
    waiting_.pop_front();
    showing_ = true;
    const std::uint64_t turn = ++turn_;
    show([this, turn] {
      if (turn != turn_ || !showing_) return;  // told twice
      showing_ = false;
      next();
    });
  }
  draining_ = false;
}

}  // namespace mivora::shell
