#pragma once

#include <deque>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "arguments.h"
#include "reply.h"

namespace mivora::shell {

// The answer to a dialog:* call made while another dialog is showing (a double
// click on a button that opens one): the second is refused, not stacked.
inline constexpr std::string_view kDialogBusyError = "another dialog is already open";

// One dialog at a time. A modal dialog runs its own message loop, in which the
// page's next call is taken; without this it would open a dialog inside the
// first one. UI thread only.
class DialogGuard {
 public:
  // The reply for a dialog that may open now, which ends the dialog's turn
  // when called; nullopt while another dialog's reply is still to come.
  std::optional<ReplyFn> begin(ReplyFn done);
  // Calls `show` with the reply of a dialog that may open now, or refuses with
  // kDialogBusyError while another is showing. Arguments `show` cannot use
  // (an ArgError) are its answer.
  template <typename Show>
  void open(ReplyFn done, Show&& show) {
    auto guarded = begin(done);
    if (!guarded) return done(Reply::fail(std::string(kDialogBusyError)));
    try {
      show(*guarded);
    } catch (const ArgError& e) {
      (*guarded)(Reply::fail(e.text));
    }
  }
  bool showing() const { return *showing_; }

 private:
  std::shared_ptr<bool> showing_ = std::make_shared<bool>(false);
};

// Every dialog the host opens, one after another: a dialog asked for while
// another shows (from a posted task that a modal dialog's loop runs) waits
// for it, instead of opening over it or being lost. UI thread only.
class DialogQueue {
 public:
  // Shows a dialog: `show` is called with the function that tells the queue
  // the dialog has closed (at once, from `show` itself, for a modal dialog).
  using Show = std::function<void(std::function<void()> closed)>;
  // Runs `show` now when no dialog shows, else after those before it.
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
