/*
 * Events are queued under a lock by push, removed in bulk by take, and turned by delivery_text
 * into one JSON array for a single document. push and take share a flag so that only the first
 * event after a take asks its caller to schedule a flush.
 */
#include "page_events.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace mivora::shell {

bool EventQueue::push(PageEvent event) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(event));
  return !std::exchange(flush_scheduled_, true);
}

std::vector<PageEvent> EventQueue::take() {
  std::lock_guard lock(mutex_);
  // Reset under the lock that also empties the queue, so an event pushed right after this take
  // schedules its own flush instead of being stranded.
  flush_scheduled_ = false;
  return std::exchange(pending_, {});
}

std::uint64_t Subscriptions::listen(std::string event) {
  const auto id = next_id_++;
  by_id_.emplace(id, std::move(event));
  return id;
}

void Subscriptions::unlisten(std::uint64_t id) { by_id_.erase(id); }

void Subscriptions::clear() { by_id_.clear(); }

bool Subscriptions::wants(std::string_view event) const {
  for (const auto& [id, name] : by_id_) {
    if (name == event) return true;
  }
  return false;
}

std::string delivery_text(const std::vector<PageEvent>& events, const Subscriptions& subscriptions,
                          std::uint64_t document) {
  using nlohmann::json;
  std::string text;
  for (const auto& event : events) {
    if (event.document != document || !subscriptions.wants(event.name)) continue;
    // The first event kept also opens the outer array.
    text += text.empty() ? "[[" : ",[";
    // The payload is already JSON text; it goes in as it is.
    text += json(event.name).dump(-1, ' ', false, json::error_handler_t::replace) + ',' + event.payload_json + ']';
  }
  if (!text.empty()) text += ']';
  return text;
}

}  // namespace mivora::shell
