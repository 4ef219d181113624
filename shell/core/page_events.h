#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mivora::shell {

// One event on its way to the page. `document` counts the documents the view
// has loaded; an event belongs to the document that was showing when its
// source was set up, so a batch started by a page that has since been replaced
// does not talk to its successor.
struct PageEvent {
  std::string name;
  std::string payload_json;
  std::uint64_t document = 0;
};

// Events posted from any thread, taken on the main thread in emission order.
class EventQueue {
 public:
  // Adds an event. True for the first event since the last take: the caller
  // then schedules one flush, which takes every event posted until it runs.
  bool push(PageEvent event);
  std::vector<PageEvent> take();

 private:
  std::mutex mutex_;
  // State below is protected by mutex_.
  std::vector<PageEvent> pending_;
  bool flush_scheduled_ = false;
};

// The page's event subscriptions. Main thread only.
class Subscriptions {
 public:
  std::uint64_t listen(std::string event);
  void unlisten(std::uint64_t id);
  void clear();  // a new document subscribes anew
  bool wants(std::string_view event) const;

 private:
  std::map<std::uint64_t, std::string> by_id_;
  std::uint64_t next_id_ = 1;  // never reused, so a stale release cannot hit a new subscription
};

// What one flush hands the page: the JSON text [[name, payload], ...] of the
// events of `document` that it subscribed to, in order. Empty when there is
// nothing to deliver.
std::string delivery_text(const std::vector<PageEvent>& events, const Subscriptions& subscriptions,
                          std::uint64_t document);

}  // namespace mivora::shell
