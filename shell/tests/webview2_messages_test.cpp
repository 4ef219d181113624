/*
 * Covers the WebView2 side of the bridge in both directions. Inbound, read_page_message sorts a
 * message into call, drop, refused or ignored, and envelope_for_page_message rewraps a call in the
 * form decode_invocation reads, with the sender taken from the host's source argument. Outbound,
 * reply_message ties a reply to the id of its call, and events_message wraps the text made by
 * delivery_text. The tests chain these functions with the shared decoder, so a change to the
 * envelope's form on one side only shows up here.
 */
#include "webview2_messages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "invocation.h"
#include "page_events.h"

namespace mivora::shell {
namespace {

using nlohmann::json;

constexpr const char* kPage = "http://mivora.localhost/";

// A call as the bridge script posts it.
std::string call(std::uint64_t id, const json& request) {
  // The id stays outside the request text, so a call whose request cannot be parsed can still be
  // answered.
  return json{{"id", id}, {"request", request.dump()}}.dump();
}

TEST(WebView2Messages, CallsFromThePageDecode) {
  // The backslashes and the three-byte character go through two levels of JSON text, once in the
  // request and once around it, and must come out unchanged.
  const json args = {{"files", {"C:\\v\\\xE6\x98\xA0.mp4"}}, {"outputDir", "D:\\out"}, {"preset", "PS Vita"}};
  const auto envelope = envelope_for_page_message(call(7, {{"cmd", "start_batch"}, {"args", args}}), kPage);
  ASSERT_TRUE(envelope);
  // The outer objects are compared parsed, so their key order does not matter, but the request
  // inside is compared as text.
  EXPECT_EQ(json::parse(*envelope), (json{{"mainFrame", true}, {"url", kPage}, {"request",
                                          json{{"cmd", "start_batch"}, {"args", args}}.dump()}}));
  const Decoded decoded = decode_invocation(*envelope, kWebView2Origin, kPage);
  ASSERT_TRUE(decoded.call) << decoded.error;
  EXPECT_EQ(decoded.call->operation, Operation::start_batch);
  EXPECT_EQ(decoded.call->args, args);

  // Whatever the page's document address, the envelope carries the source.
  const auto deep = envelope_for_page_message(call(8, {{"cmd", "app:name"}}), "http://mivora.localhost/x?y#z");
  ASSERT_TRUE(deep);
  EXPECT_TRUE(decode_invocation(*deep, kWebView2Origin, kPage).call);
}

// What the host answers, if anything: nothing without an id or from a stranger;
// an error the page can read for a call of ours it cannot run.
TEST(WebView2Messages, WhatIsAnsweredAndHow) {
  // The id and the envelope are expected separately: a stranger's call has a readable id and still
  // gets no envelope.
  struct Case {
    const char* what;
    std::string message;
    const char* source;
    std::optional<std::uint64_t> id;
    const char* error;  // nullptr: no envelope at all
  } cases[] = {
      {"foreign source", call(1, {{"cmd", "app:name"}}), "https://example.com/", 1, nullptr},
      {"look-alike source", call(1, {{"cmd", "app:name"}}), "http://mivora.localhost.example.com/", 1, nullptr},
      {"plain-text source", call(1, {{"cmd", "app:name"}}), "mivora://localhost/", 1, nullptr},
      {"no source", call(1, {{"cmd", "app:name"}}), "", 1, nullptr},
      {"not JSON", "app:name", kPage, std::nullopt, nullptr},
      {"no id", R"({"request": "{\"cmd\":\"app:name\"}"})", kPage, std::nullopt, nullptr},
      {"id zero", R"({"id": 0, "request": "{\"cmd\":\"app:name\"}"})", kPage, std::nullopt, nullptr},
      {"negative id", R"({"id": -3, "request": "{\"cmd\":\"app:name\"}"})", kPage, std::nullopt, nullptr},
      {"fractional id", R"({"id": 1.5, "request": "{\"cmd\":\"app:name\"}"})", kPage, std::nullopt, nullptr},
      {"id as text", R"({"id": "4", "request": "{\"cmd\":\"app:name\"}"})", kPage, std::nullopt, nullptr},
      {"a drop", R"({"drop": true})", kPage, std::nullopt, nullptr},
      {"an array", R"([1, "{\"cmd\":\"app:name\"}"])", kPage, std::nullopt, nullptr},
      {"no request", R"({"id": 4})", kPage, 4, "invalid invocation: not a message of the bridge"},
      {"request as object", R"({"id": 5, "request": {"cmd": "app:name"}})", kPage, 5,
       "invalid invocation: not a message of the bridge"},
      {"request not JSON", R"({"id": 6, "request": "{cmd"})", kPage, 6, "invalid invocation: expected {cmd, args}"},
      {"the page claims a frame", R"({"id": 9, "mainFrame": false, "url": "https://example.com/", "request": "{\"cmd\":\"app:name\",\"args\":[]}"})",
       kPage, 9, "invalid args for command `app:name`: expected an object, got array"},
      {"refused name", call(10, {{"cmd", "window:close"}}), kPage, 10, "Command window:close not allowed by ACL"},
      {"unknown name", call(18446744073709551615u, {{"cmd", "frobnicate"}}), kPage, 18446744073709551615u,
       "Command frobnicate not found"},
  };
  for (const auto& c : cases) {
    // Only the message is passed here, so the id says nothing about the sender; the source is
    // checked by the next call.
    EXPECT_EQ(page_message_id(c.message), c.id) << c.what;
    const auto envelope = envelope_for_page_message(c.message, c.source);
    if (c.error == nullptr) {
      EXPECT_FALSE(envelope) << c.what;
      // Without an envelope there is nothing to decode, and dereferencing it below would be
      // undefined.
      continue;
    }
    ASSERT_TRUE(envelope) << c.what;
    // Some malformed calls get an envelope and fail only here, which gives the page an error for
    // its id. In "the page claims a frame" the message's own mainFrame and url are ignored: the
    // error is about the arguments, so the sender check had passed.
    const Decoded decoded = decode_invocation(*envelope, kWebView2Origin, kPage);
    EXPECT_FALSE(decoded.call) << c.what;
    EXPECT_EQ(decoded.error, c.error) << c.what;
  }
}

// A message is read once: refused at once when it is no text or too large
// (its id read from its start, the rest never parsed), else a call or a drop.
TEST(WebView2Messages, ReadOnceAndRefusedWithoutParsing) {
  using Kind = PageMessage::Kind;
  // As long as the limit by itself, so any text around it puts the message over.
  const std::string big_request(kPageMessageLimit, 'x');
  // Over the limit and not JSON past its start: parsing it would not find the id.
  const std::string too_large = R"({"id": 12, "request": ")" + big_request;
  // The 40 characters held back leave room for the wrapper, {"id":13,"request":""}, which takes
  // 22. The whole message ends up 18 under the limit.
  const std::string just_fits = json{{"id", 13}, {"request", std::string(kPageMessageLimit - 40, 'y')}}.dump();
  // An empty text stands for a message that was not a string; its JSON form is then in as_json.
  // The size limit covers both forms, and "too large, not text" shows that the size error wins
  // over the not-text error.
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::string as_json;
    const char* source;
    Kind kind;
    std::uint64_t id;
    std::string_view error;
  } cases[] = {
      {"not text, with an id", std::nullopt, R"({"id":3,"request":{"cmd":"app:name"}})", kPage, Kind::refused, 3, kNotTextError},
      {"not text, a number", std::nullopt, "42", kPage, Kind::ignored, 0, {}},
      {"not text, from a stranger", std::nullopt, R"({"id":3})", "https://example.com/", Kind::ignored, 0, {}},
      {"too large", too_large, "", kPage, Kind::refused, 12, kTooLargeError},
      {"too large, not text", std::nullopt, too_large, kPage, Kind::refused, 12, kTooLargeError},
      {"too large, id not first", R"({"request": ")" + big_request + R"(", "id": 5})", "", kPage, Kind::ignored, 0, {}},
      {"too large, from a stranger", too_large, "", "https://example.com/", Kind::ignored, 0, {}},
      {"just under the limit", just_fits, "", kPage, Kind::call, 13, {}},
      {"a call", call(4, {{"cmd", "app:name"}}), "", kPage, Kind::call, 4, {}},
      {"a drop", std::string(R"({"drop": true})"), "", kPage, Kind::drop, 0, {}},
  };
  for (const auto& c : cases) {
    // A view into the case's own string, which outlives the call, so the large texts are not
    // copied.
    const auto text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    const PageMessage message = read_page_message(c.source, text, c.as_json);
    EXPECT_EQ(message.kind, c.kind) << c.what;
    EXPECT_EQ(message.id, c.id) << c.what;
    EXPECT_EQ(message.error, c.error) << c.what;
  }
  // Checks the arithmetic behind just_fits, so that the case above really tests a message within
  // the limit.
  EXPECT_LE(just_fits.size(), kPageMessageLimit);
  // The id is 2^64, one more than 64 bits hold. It must count as no id, not wrap round to 0 or to
  // another call's number.
  EXPECT_EQ(read_page_message(kPage, R"( { "id" : 18446744073709551616, "x": ")" + big_request, "").kind, Kind::ignored)
      << "an id past 2^64";
  const auto call_message = read_page_message(kPage, just_fits, "");
  // The request here is only a run of "y". Reading still classes it as a call, because the
  // request's own JSON is not looked at until decode_invocation.
  EXPECT_TRUE(decode_invocation(call_message.envelope, kWebView2Origin, kPage).error.size() > 0);
}

TEST(WebView2Messages, Drops) {
  // Only the JSON value true marks a drop, not "true" or 1, and an id makes the message a call
  // whatever else it holds.
  struct Case {
    const char* message;
    bool drop;
  } cases[] = {
      {R"({"drop": true})", true},
      {R"({"drop":true,"extra":1})", true},
      {R"({"drop": false})", false},
      {R"({"drop": "true"})", false},
      {R"({"drop": 1})", false},
      {R"({"id": 3, "drop": true})", false},  // a call, not a drop
      {R"(["drop"])", false},
      {"drop", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_drop_message(c.message), c.drop) << c.message;
  // The names the page could not send go with the drop; only texts count.
  const auto refused = read_page_message(kWebView2Origin, R"({"drop": true, "refused": ["a.mkv", 3, null, "b \u00e9.mp4"]})", "");
  EXPECT_EQ(refused.kind, PageMessage::Kind::drop);
  EXPECT_EQ(refused.refused_names, (std::vector<std::string>{"a.mkv", "b \u00e9.mp4"}));
  // A value that is not an array gives no names, and names without a true drop are not taken
  // either.
  EXPECT_TRUE(read_page_message(kWebView2Origin, R"({"drop": true, "refused": "a.mkv"})", "").refused_names.empty());
  EXPECT_TRUE(read_page_message(kWebView2Origin, R"({"drop": false, "refused": ["a.mkv"]})", "").refused_names.empty());
  EXPECT_TRUE(is_page_source("http://mivora.localhost/index.html"));
  EXPECT_FALSE(is_page_source("http://mivora.localhost.example.com/"));
}

TEST(WebView2Messages, RepliesReadBackAsSent) {
  const std::string hostile = "\"}});alert(1);({\"a\":\"</script>\u2028";
  // The key must be there even when the value is empty: Reply::ok() gives "ok": null and
  // Reply::fail("") still gives "error". The id 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so it would change if it passed through floating point.
  struct Case {
    std::uint64_t id;
    Reply reply;
    json expected;
  } cases[] = {
      {1, Reply::ok(), {{"reply", {{"id", 1}, {"ok", nullptr}}}}},
      {2, Reply::ok(hostile), {{"reply", {{"id", 2}, {"ok", hostile}}}}},
      {3, Reply::ok(json{{"k", {1, nullptr}}}), {{"reply", {{"id", 3}, {"ok", {{"k", {1, nullptr}}}}}}}},
      {4, Reply::fail(hostile), {{"reply", {{"id", 4}, {"error", hostile}}}}},
      {5, Reply::fail(""), {{"reply", {{"id", 5}, {"error", ""}}}}},
      {9007199254740993u, Reply::ok(false), {{"reply", {{"id", 9007199254740993u}, {"ok", false}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(json::parse(reply_message(c.id, c.reply)), c.expected) << c.id;
  // Text that is not UTF-8 still gives JSON the page can read.
  EXPECT_EQ(json::parse(reply_message(6, Reply::fail("bad \xff name")))["reply"]["error"], "bad \xEF\xBF\xBD name");
}

TEST(WebView2Messages, EventsKeepTheirOrder) {
  Subscriptions subscriptions;
  subscriptions.listen("progress");
  subscriptions.listen("log");
  // Payloads are JSON text already, so the log entry is a quoted string and must arrive as that
  // string, not quoted a second time.
  const std::vector<PageEvent> events = {
      {"progress", R"({"input_path":"a","percentage":1})", 1},
      {"log", R"("</script>")", 1},
      {"file_done", R"({})", 1},  // nobody listens
      {"progress", R"({"input_path":"a","percentage":2})", 1},
  };
  const json message = json::parse(events_message(delivery_text(events, subscriptions, 1)));
  EXPECT_EQ(message, json::parse(R"({"events": [["progress", {"input_path":"a","percentage":1}], ["log", "</script>"],
                                               ["progress", {"input_path":"a","percentage":2}]]})"));
  // No event belongs to document 2, so delivery_text gives an empty string, and events_message
  // keeps it empty instead of wrapping it in an object with no events.
  EXPECT_EQ(events_message(delivery_text(events, subscriptions, 2)), "");
}

}  // namespace
}  // namespace mivora::shell
