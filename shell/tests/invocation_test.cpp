/*
 * Pins down which bridge messages decode to a runnable call, which error text the others give, and
 * what JSON a reply becomes. The decoding tests wrap a request in the bridge's envelope with
 * message() and hand it to decode_invocation, together with the expected origin and the address
 * the view shows. The result holds either a call or an error, and the tests check call before they
 * read from it. The reply tests go the other way, parsing the output of reply_text and comparing
 * it with what went in.
 */
#include "invocation.h"

#include <gtest/gtest.h>

namespace mivora::shell {
namespace {

using nlohmann::json;

constexpr const char* kOrigin = "mivora://localhost";

// A message as the bridge's script sends it.
std::string message(const json& request, bool main_frame = true, const char* url = "mivora://localhost/") {
  // The request is dumped to text first, so it travels as a string inside the envelope and is
  // parsed separately. That is why a broken request can sit in a well-formed envelope and get a
  // different error.
  return json{{"mainFrame", main_frame}, {"url", url}, {"request", request.dump()}}.dump();
}

// Sender is judged before name, and name before arguments. The sub-frame asking for frobnicate
// gets "not allowed by ACL", where the main frame gets "not found", so a refused sender does not
// learn which names exist.
TEST(Invocation, AccessIsDecidedBeforeArguments) {
  struct Case {
    const char* what;
    std::string message;
    const char* view;
    const char* error;
  } cases[] = {
      {"refused name, bad args", message(json::parse(R"({"cmd":"window:close","args":[1]})")), "mivora://localhost/",
       "Command window:close not allowed by ACL"},
      {"unknown name, bad args", message(json::parse(R"({"cmd":"frobnicate","args":[1]})")), "mivora://localhost/",
       "Command frobnicate not found"},
      {"granted name, bad args", message(json::parse(R"({"cmd":"app:name","args":[1]})")), "mivora://localhost/",
       "invalid args for command `app:name`: expected an object, got array"},
      {"command, bad args", message(json::parse(R"({"cmd":"start_batch","args":"x"})")), "mivora://localhost/",
       "invalid args for command `start_batch`: expected an object, got string"},
      {"sub-frame", message(json::parse(R"({"cmd":"app:name"})"), false), "mivora://localhost/",
       "Command app:name not allowed by ACL"},
      {"sub-frame, unknown name", message(json::parse(R"({"cmd":"frobnicate","args":[1]})"), false),
       "mivora://localhost/", "Command frobnicate not allowed by ACL"},
      {"foreign sender", message(json::parse(R"({"cmd":"start_batch"})"), true, "https://example.com/"),
       "mivora://localhost/", "Command start_batch not allowed by ACL"},
      {"look-alike sender", message(json::parse(R"({"cmd":"app:name"})"), true, "mivora://localhost.example.com/"),
       "mivora://localhost/", "Command app:name not allowed by ACL"},
      {"view elsewhere", message(json::parse(R"({"cmd":"app:name"})")), "https://example.com/",
       "Command app:name not allowed by ACL"},
      {"page's own text, not the bridge's", R"({"cmd":"app:name","args":{}})", "mivora://localhost/",
       "invalid invocation: not a message of the bridge"},
      {"sender as text", R"({"mainFrame":"true","url":"mivora://localhost/","request":"{}"})", "mivora://localhost/",
       "invalid invocation: not a message of the bridge"},
      {"request not JSON", json{{"mainFrame", true}, {"url", "mivora://localhost/"}, {"request", "{cmd"}}.dump(),
       "mivora://localhost/", "invalid invocation: expected {cmd, args}"},
      {"name not text", message(json::parse(R"({"cmd":5})")), "mivora://localhost/",
       "invalid invocation: expected {cmd, args}"},
      {"not JSON", "app:name", "mivora://localhost/", "invalid invocation: not a message of the bridge"},
  };
  for (const auto& c : cases) {
    // The message's url and the view's address must both match the origin: "view elsewhere" has a
    // good sender and is still refused.
    const Decoded decoded = decode_invocation(c.message, kOrigin, c.view);
    EXPECT_FALSE(decoded.call) << c.what;
    EXPECT_EQ(decoded.error, c.error) << c.what;
  }
}

TEST(Invocation, DecodesWhatMayRun) {
  Decoded granted = decode_invocation(message(json{{"cmd", "app:name"}}), kOrigin, "mivora://localhost/#top");
  // An assertion that stops the test, because the lines below dereference the optional.
  ASSERT_TRUE(granted.call) << granted.error;
  EXPECT_EQ(granted.call->operation, Operation::app_name);
  EXPECT_EQ(granted.call->access, Access::granted);
  EXPECT_EQ(granted.call->args, json::object());  // no args: an empty object

  const json args = {{"files", {"/a.mkv"}}, {"outputDir", "/out"}, {"preset", "PSP"}};
  Decoded command =
      decode_invocation(message(json{{"cmd", "start_batch"}, {"args", args}}), kOrigin, "mivora://localhost/");
  ASSERT_TRUE(command.call) << command.error;
  EXPECT_EQ(command.call->operation, Operation::start_batch);
  EXPECT_EQ(command.call->access, Access::app_command);
  EXPECT_EQ(command.call->args, args);
}

TEST(Invocation, ReplyTextIsJsonThatReadsBackAsSent) {
  const std::string hostile = "\"});alert(1);({\"a\":\"</script>\u2028";
  for (const Reply& reply : {Reply::ok(hostile), Reply::fail(hostile), Reply::ok(json{{"k", {1, nullptr}}})}) {
    const json back = json::parse(reply_text(reply));
    // Comparing the whole object also shows that a reply never carries both keys here.
    if (reply.error) {
      EXPECT_EQ(back, (json{{"error", *reply.error}}));
    } else {
      EXPECT_EQ(back, (json{{"ok", reply.value}}));
    }
  }
  // Bytes that are not UTF-8 still give JSON the page can read.
  EXPECT_EQ(json::parse(reply_text(Reply::fail("bad \xff name")))["error"], "bad \xEF\xBF\xBD name");
}

}  // namespace
}  // namespace mivora::shell
