#include "dialog_guard.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mivora::shell
