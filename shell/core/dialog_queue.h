#pragma once

#include <cstdint>
#include <deque>
#include <functional>

namespace mivora::shell {

// Every dialog the host opens, one after another: a dialog asked for while
// another shows (from a posted task that a modal dialog's loop runs) waits
// for it, instead of opening over it or being lost. UI thread only.
class DialogQueue {
 public:
  // Shows a dialog: `show` is called with the function that tells the queue
  // the dialog has closed (at once, from `show` itself, for a modal dialog).
  using Show = std::function<void(std::function<void()> closed)>;
  // Runs `show` now when no dialog shows, else after those before it. An
  // exception from `show` reaches the caller of the run() that called it,
  // and the queue goes on without that dialog.
  void run(Show show);
  // Drops the dialogs still waiting (the program is ending).
  void drop_waiting() { waiting_.clear(); }
  bool showing() const { return showing_; }

 private:
  void next();
  std::deque<Show> waiting_;
  bool showing_ = false;
  bool draining_ = false;
  std::uint64_t turn_ = 0;
};

}  // namespace mivora::shell
