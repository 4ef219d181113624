#include "dialog_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mivora::shell {
namespace {

// A second dialog while one is showing is refused; once the first has
// answered, the next may open.
TEST(DialogGuard, OneDialogAtATime) {
  DialogGuard guard;
  std::vector<std::string> answers;
  auto first = guard.begin([&](Reply r) { answers.push_back(r.error.value_or("first")); });
  ASSERT_TRUE(first);
  EXPECT_TRUE(guard.showing());
  EXPECT_FALSE(guard.begin([&](Reply) { answers.push_back("second"); }));
  (*first)(Reply::ok());
  EXPECT_FALSE(guard.showing());
  auto third = guard.begin([&](Reply) { answers.push_back("third"); });
  ASSERT_TRUE(third);
  (*third)(Reply::ok());
  EXPECT_EQ(answers, (std::vector<std::string>{"first", "third"}));
}

// open(): the second dialog is answered with the busy error and never shown;
// arguments the dialog cannot use answer its call and end its turn.
TEST(DialogGuard, OpenRefusesASecondAndAnswersBadArguments) {
  DialogGuard guard;
  std::vector<std::string> answers;
  auto record = [&](Reply r) { answers.push_back(r.error.value_or("ok")); };
  ReplyFn pending;
  guard.open(record, [&](ReplyFn reply) { pending = std::move(reply); });
  bool shown = false;
  guard.open(record, [&](ReplyFn) { shown = true; });
  EXPECT_FALSE(shown);
  pending(Reply::ok());
  guard.open(record, [](ReplyFn) { throw ArgError{"invalid args"}; });
  EXPECT_FALSE(guard.showing());
  EXPECT_EQ(answers, (std::vector<std::string>{std::string(kDialogBusyError), "ok", "invalid args"}));
}

// A modal dialog's loop runs posted tasks that ask for more dialogs: each
// waits for the one before and shows after it closes, in order, never inside it.
TEST(DialogQueue, ModalDialogsWaitForEachOther) {
  DialogQueue queue;
  std::vector<std::string> log;
  queue.run([&](auto closed) {
    log.push_back("file dialog opens");
    // What the file dialog's own message loop runs meanwhile:
    queue.run([&](auto closed2) {
      log.push_back("notice opens");
      closed2();
    });
    queue.run([&](auto closed3) {
      log.push_back("error opens");
      EXPECT_TRUE(queue.showing());
      closed3();
    });
    EXPECT_TRUE(queue.showing());
    log.push_back("file dialog closes");
    closed();
  });
  EXPECT_FALSE(queue.showing());
  EXPECT_EQ(log, (std::vector<std::string>{"file dialog opens", "file dialog closes", "notice opens", "error opens"}));
}

// A dialog that closes later (GTK's): the next shows then; a closing told
// twice opens nothing twice; dropped ones never show.
TEST(DialogQueue, LaterClosingAndDroppedDialogs) {
  DialogQueue queue;
  std::vector<std::string> log;
  std::function<void()> close_first;
  queue.run([&](auto closed) {
    log.push_back("first");
    close_first = closed;
  });
  queue.run([&](auto closed) {
    log.push_back("second");
    closed();
  });
  queue.run([&](auto) { log.push_back("third"); });
  queue.run([&](auto) { log.push_back("fourth"); });
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  close_first();
  close_first();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third"}));
  queue.drop_waiting();
  EXPECT_TRUE(queue.showing());
}

}  // namespace
}  // namespace mivora::shell
