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

}  // namespace
}  // namespace mivora::shell
