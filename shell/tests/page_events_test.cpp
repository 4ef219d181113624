/*
 * Follows events from the threads that push them to the text the page receives. EventQueue gathers
 * them and tells the pusher whether a flush has to be scheduled, and take() empties it.
 * delivery_text then turns a batch into one JSON array of [name, payload] pairs, filtered by the
 * subscriptions and by document number.
 */
#include "page_events.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace mivora::shell {
namespace {

using nlohmann::json;

TEST(PageEvents, OneFlushTakesEverythingQueuedBeforeIt) {
  EventQueue queue;
  EXPECT_TRUE(queue.push({"a", "1", 1}));   // schedule a flush
  EXPECT_FALSE(queue.push({"b", "2", 1}));  // one is already coming
  std::thread other([&] { EXPECT_FALSE(queue.push({"c", "3", 1})); });
  // Joined before take(), so "c" is certain to be in the batch and to come third.
  other.join();
  auto taken = queue.take();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].name, "a");
  EXPECT_EQ(taken[2].name, "c");
  EXPECT_TRUE(queue.take().empty());
  EXPECT_TRUE(queue.push({"d", "4", 1}));  // after a flush, the next event schedules again
}

TEST(PageEvents, DeliveryHasTheSubscribedEventsOfThisDocumentInOrder) {
  Subscriptions subscriptions;
  subscriptions.listen("progress");
  subscriptions.listen("file_done");
  subscriptions.listen("progress");  // twice: still delivered once, the page fans out
  const std::vector<PageEvent> events = {
      {"progress", R"({"percent":1})", 2},
      {"log", R"("not subscribed")", 2},
      {"file_done", R"({"status":"success"})", 2},
      {"progress", R"({"percent":2})", 1},  // from a batch of the page before
      {"progress", R"({"percent":3})", 2},
  };
  EXPECT_EQ(json::parse(delivery_text(events, subscriptions, 2)),
            json::parse(R"([["progress",{"percent":1}],["file_done",{"status":"success"}],["progress",{"percent":3}]])"));
}

TEST(PageEvents, NothingToDeliverGivesNoText) {
  Subscriptions subscriptions;
  const auto id = subscriptions.listen("e");
  // An empty string, not "[]", so a caller can tell that there is nothing to send.
  EXPECT_EQ(delivery_text({}, subscriptions, 1), "");
  EXPECT_EQ(delivery_text({{"other", "1", 1}}, subscriptions, 1), "");
  subscriptions.unlisten(id);
  EXPECT_EQ(delivery_text({{"e", "1", 1}}, subscriptions, 1), "");
  subscriptions.listen("e");
  subscriptions.clear();
  EXPECT_EQ(delivery_text({{"e", "1", 1}}, subscriptions, 1), "");
}

TEST(PageEvents, AHostileNameStaysText) {
  Subscriptions subscriptions;
  // Pasted in unescaped, this name would close the string and both arrays. The payload is
  // different: it is already JSON text, so "null" arrives as a null value.
  const std::string name = "\"]];alert(1);[[\"";
  subscriptions.listen(name);
  const json delivered = json::parse(delivery_text({{name, "null", 1}}, subscriptions, 1));
  EXPECT_EQ(delivered, (json::array({json::array({name, nullptr})})));
}

}  // namespace
}  // namespace mivora::shell
