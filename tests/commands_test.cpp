/*
 * Checks how a command, given as a name and JSON arguments, is answered: with success, with an
 * error text, or with an empty reply when the name is unknown. The reply returns on the calling
 * thread, while a started batch goes on in a worker that reports through the event sink. Both
 * share one AppState, in which the tests look for what a command changed. Recorder collects the
 * events, so a test waits for batch_done before it judges a batch.
 */
#include <gtest/gtest.h>

#include <future>

#include "mivora/commands.h"
#include "support.h"

namespace mivora {
namespace {

using nlohmann::json;
using testing::Recorder;
using testing::TempDir;

// Arguments are checked in the order files, outputDir, preset, and the first fault ends the check:
// in the row with an object for files, no outputDir and a number for preset, the error names files
// alone. Keys are case-sensitive, so outputdir counts as missing, while a null is present and
// fails on its type.
TEST(InvokeCommand, ArgumentErrors) {
  const struct {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"start_batch", R"({"outputDir":"/o","preset":"PSP"})",
       "invalid args `files` for command `start_batch`: command start_batch missing required key files"},
      {"start_batch", R"({"files":[1],"outputDir":"/o","preset":"PSP"})",
       "invalid args `files` for command `start_batch`: [json.exception.type_error.302] type must be string, but is "
       "number"},
      {"start_batch", R"({"files":"a.mkv","outputDir":"/o","preset":"PSP"})",
       "invalid args `files` for command `start_batch`: [json.exception.type_error.302] type must be array, but is "
       "string"},
      {"start_batch", R"({"files":[],"preset":"PSP"})",
       "invalid args `outputDir` for command `start_batch`: command start_batch missing required key outputDir"},
      {"start_batch", R"({"files":[],"outputdir":"/o","preset":"PSP"})",
       "invalid args `outputDir` for command `start_batch`: command start_batch missing required key outputDir"},
      {"start_batch", R"({"files":[],"outputDir":null,"preset":"PSP"})",
       "invalid args `outputDir` for command `start_batch`: [json.exception.type_error.302] type must be string, but "
       "is null"},
      {"start_batch", R"({"files":[],"outputDir":"/o"})",
       "invalid args `preset` for command `start_batch`: command start_batch missing required key preset"},
      {"start_batch", R"({"files":{},"preset":3})",
       "invalid args `files` for command `start_batch`: [json.exception.type_error.302] type must be array, but is "
       "object"},
      {"remove_from_queue", R"({})",
       "invalid args `path` for command `remove_from_queue`: command remove_from_queue missing required key path"},
      {"remove_from_queue", R"({"path":true})",
       "invalid args `path` for command `remove_from_queue`: [json.exception.type_error.302] type must be string, but "
       "is boolean"},
  };
  for (const auto& c : cases) {
    auto state = std::make_shared<AppState>();
    Recorder recorder;
    const auto reply = invoke_command(c.command, json::parse(c.args), state, recorder.sink());
    ASSERT_TRUE(reply) << c.args;
    EXPECT_EQ(reply->error.value_or("(ok)"), c.error) << c.args;
    EXPECT_FALSE(state->batch_running) << "nothing starts";
    EXPECT_TRUE(state->removed_paths.empty());
  }
}

TEST(InvokeCommand, UnknownNamesAreLeftToTheCaller) {
  auto state = std::make_shared<AppState>();
  // Names must match exactly: a trailing space or a capital letter gives an empty reply, not a
  // reply holding an error.
  EXPECT_FALSE(invoke_command("start_batch ", json::object(), state, {}));
  EXPECT_FALSE(invoke_command("Cancel_current", json::object(), state, {}));
}

TEST(InvokeCommand, CancelAndRemoveReplyNull) {
  auto state = std::make_shared<AppState>();
  for (const char* args : {R"({})", R"({"anything":[1,2]})", "null"}) {
    const auto reply = invoke_command("cancel_current", json::parse(args), state, {});
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok());
  }
  // JSON decoding turns the two backslashes into one, as the C++ literal below does; the extra key
  // x is ignored.
  const auto reply = invoke_command("remove_from_queue", json::parse(R"({"path":"C:\\a.mkv","x":1})"), state, {});
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(state->removed_paths, (std::set<std::string>{"C:\\a.mkv"}));
}

// start_batch replies at once; a second one while the first runs is refused,
// and after batch_done a new one is accepted.
TEST(InvokeCommand, OneBatchAtATime) {
  TempDir dir;
  auto state = std::make_shared<AppState>();
  Recorder recorder;
  // The worker's first event waits until the test lets it go, so the batch is
  // certainly still running when the second start arrives.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto record = recorder.sink();
  // Later events pass straight through, because a shared future stays ready once it is set.
  const EventSink held = [&, released](std::string_view name, std::string_view payload) {
    released.wait();
    record(name, payload);
  };
  const json args = {{"files", json::array()}, {"outputDir", dir / "out"}, {"preset", "PS3"}};
  // This call must return while the sink is still blocked; a batch run on the calling thread would
  // wait here forever, since the release comes later.
  const auto first = invoke_command("start_batch", args, state, held);
  ASSERT_TRUE(first && first->ok());
  const auto second = invoke_command("start_batch", args, state, held);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error.value_or("(ok)"), "A batch is already running.");
  release.set_value();
  ASSERT_TRUE(recorder.wait_for("batch_done"));
  EXPECT_EQ(recorder.logs().front(), "Target preset: 1280x720 (PS3_)");

  // Started as soon as batch_done is seen, so the batch must stop counting as running before that
  // event goes out.
  const auto third = invoke_command("start_batch", args, state, recorder.sink());
  ASSERT_TRUE(third && third->ok());
  // The recorder still holds the first batch_done, hence the count of two.
  ASSERT_TRUE(recorder.wait_for("batch_done", 2));
  EXPECT_EQ(recorder.named("batch_done").size(), 2u);
}

}  // namespace
}  // namespace mivora
