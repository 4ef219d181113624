#include "dialog_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mivora::shell {
namespace {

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

// A dialog that cannot show (its arguments are wrong) holds up none after it.
TEST(DialogQueue, AFailedDialogHoldsUpNoOther) {
  DialogQueue queue;
  EXPECT_THROW(queue.run([](auto) { throw std::runtime_error("no dialog"); }), std::runtime_error);
  EXPECT_FALSE(queue.showing());
  bool shown = false;
  queue.run([&](auto closed) {
    shown = true;
    closed();
  });
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace mivora::shell
