/*
 * Drives the shell's dispatcher with page-style messages and checks which platform operation each
 * one ends in. RecordingHost stands in for the platform: its constructor fills a PlatformOps with
 * lambdas that log a name and answer at once. Its call() wraps a command as JSON, has it decoded,
 * dispatches it and hands back the reply. Subscriptions live in the host, so consecutive calls on
 * one host share them, while a new host starts with empty logs.
 */
#include "dispatch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arguments.h"
#include "identity.h"
#include "invocation.h"

namespace mivora::shell {
namespace {

using nlohmann::json;

// A host whose platform operations only record that they were asked.
struct RecordingHost {
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> emitted;
  Subscriptions subscriptions;
  // The lambdas stored here capture this, so a host must stay where it was built: a copy would
  // still log into the original.
  PlatformOps ops;

  RecordingHost() {
    // done runs before the handler returns. call() depends on that, because it reads the reply as
    // soon as dispatch comes back.
    auto answering = [this](const char* name) {
      return [this, name](const json&, ReplyFn done) {
        calls.push_back(name);
        done(Reply::ok(name));
      };
    };
    auto query = [this](const char* name) {
      return [this, name] {
        calls.push_back(name);
        return json(name);
      };
    };
    ops.run_command = [this](Invocation call, ReplyFn done) {
      calls.push_back("command " + call.cmd);
      done(Reply::ok());
    };
    ops.dialog_open = answering("dialog_open");
    ops.dialog_save = answering("dialog_save");
    ops.dialog_message = answering("dialog_message");
    ops.open_url = answering("open_url");
    ops.reveal_item_in_dir = answering("reveal_item_in_dir");
    // Emitted events go to their own list and not to calls, so tests can compare name and payload
    // pairs in order.
    ops.emit = [this](std::string name, std::string payload) { emitted.emplace_back(name, payload); };
    ops.window_title = query("window_title");
    ops.window_inner_size = query("window_inner_size");
    ops.window_scale_factor = query("window_scale_factor");
    ops.window_is_maximized = query("window_is_maximized");
    ops.window_is_focused = query("window_is_focused");
    ops.window_toggle_maximize = [this] { calls.push_back("window_toggle_maximize"); };
    ops.toggle_devtools = [this] { calls.push_back("toggle_devtools"); };
  }

  // Decodes `cmd` with `args` as the page's bridge would, dispatches it, and
  // returns the reply.
  Reply call(const std::string& cmd, const json& args = json::object()) {
    // The request is JSON text inside a JSON message, so it is dumped twice: the inner dump makes
    // the string that the outer object carries.
    const json message = {{"mainFrame", true},
                          {"url", "mivora://localhost/"},
                          {"request", json{{"cmd", cmd}, {"args", args}}.dump()}};
    Decoded decoded = decode_invocation(message.dump(), "mivora://localhost", "mivora://localhost/");
    if (!decoded.call) return Reply::fail(decoded.error);
    // Stays in place if dispatch never invokes the callback, so a forgotten answer shows up as an
    // error and not as an empty success.
    Reply reply = Reply::fail("no answer");
    dispatch(ops, subscriptions, std::move(*decoded.call), [&](Reply r) { reply = std::move(r); });
    return reply;
  }
};

TEST(Dispatch, EveryPlatformOperationReachesItsHandler) {
  const struct {
    const char* cmd;
    const char* handler;
  } cases[] = {
      {"start_batch", "command start_batch"},
      {"cancel_current", "command cancel_current"},
      {"remove_from_queue", "command remove_from_queue"},
      {"dialog:open", "dialog_open"},
      {"dialog:save", "dialog_save"},
      {"dialog:message", "dialog_message"},
      {"opener:open_url", "open_url"},
      {"opener:reveal_item_in_dir", "reveal_item_in_dir"},
      {"window:title", "window_title"},
      {"window:inner_size", "window_inner_size"},
      {"window:scale_factor", "window_scale_factor"},
      {"window:is_maximized", "window_is_maximized"},
      {"window:is_focused", "window_is_focused"},
      {"window:toggle_maximize", "window_toggle_maximize"},
      {"webview:toggle_devtools", "toggle_devtools"},
  };
  for (const auto& c : cases) {
    // A new host for each command keeps calls down to what this one command caused.
    RecordingHost host;
    const Reply reply = host.call(c.cmd);
    EXPECT_FALSE(reply.error) << c.cmd << ": " << reply.error.value_or("");
    // Comparing the whole vector also fails when a handler runs twice or a second one runs as
    // well.
    EXPECT_EQ(host.calls, std::vector<std::string>{c.handler}) << c.cmd;
  }
}

TEST(Dispatch, AnswersTheIdentityItself) {
  RecordingHost host;
  EXPECT_EQ(host.call("app:name").value, json(kProductName));
  EXPECT_EQ(host.call("app:version").value, json(kVersion));
  EXPECT_EQ(host.call("app:identifier").value, json(kIdentifier));
  EXPECT_TRUE(host.calls.empty());
}

TEST(Dispatch, SubscriptionsAndEvents) {
  RecordingHost host;
  const Reply listened = host.call("event:listen", {{"event", "progress"}});
  // The reply to listen is the subscription's id, which unlisten below has to send back together
  // with the event name.
  ASSERT_TRUE(listened.value.is_number_unsigned());
  EXPECT_TRUE(host.subscriptions.wants("progress"));
  EXPECT_FALSE(host.call("event:unlisten", {{"event", "progress"}, {"id", listened.value}}).error);
  EXPECT_FALSE(host.subscriptions.wants("progress"));

  host.call("event:emit", {{"event", "a"}, {"payload", {{"x", 1}}}});
  host.call("event:emit", {{"event", "b"}});
  // Payloads arrive as serialized JSON: the string t keeps its quotes, and the missing payload of
  // b becomes null.
  host.call("event:emit_to", {{"target", kWindowLabel}, {"event", "c"}, {"payload", "t"}});
  // A target other than kWindowLabel emits nothing, which is why d is absent from the expected
  // list.
  host.call("event:emit_to", {{"target", "elsewhere"}, {"event", "d"}});
  const std::vector<std::pair<std::string, std::string>> expected = {{"a", R"({"x":1})"}, {"b", "null"}, {"c", R"("t")"}};
  EXPECT_EQ(host.emitted, expected);
}

TEST(Dispatch, WrongArgumentsAreArgErrors) {
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"event:listen", json::object()},
           {"event:listen", {{"event", 3}}},
           {"event:unlisten", {{"event", "x"}, {"id", "1"}}},
           {"event:unlisten", {{"event", "x"}, {"id", -1}}},
           {"event:emit", json::object()},
           {"event:emit_to", {{"event", "x"}}},
       }) {
    RecordingHost host;
    // The ArgError leaves dispatch as an exception, not through the reply callback, and call()
    // lets it pass. An id of "1" or -1 is refused like a missing key.
    EXPECT_THROW(host.call(cmd, args), ArgError) << cmd << " " << args.dump();
    EXPECT_TRUE(host.emitted.empty()) << cmd;
  }
}

}  // namespace
}  // namespace mivora::shell
