#include "dialog_queue.h"

#include <utility>

namespace mivora::shell {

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
    try {
      show([this, turn] {
        if (turn != turn_ || !showing_) return;  // told twice
        showing_ = false;
        next();
      });
    } catch (...) {
      // A dialog that failed to show holds up no other.
      if (turn == turn_) showing_ = false;
      draining_ = false;
      throw;
    }
  }
  draining_ = false;
}

}  // namespace mivora::shell
