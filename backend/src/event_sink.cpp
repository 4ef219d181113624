#include "mivora/event_sink.h"

#include <nlohmann/json.hpp>

namespace mivora {
namespace {

using ordered_json = nlohmann::ordered_json;

// Paths from a terminal may hold bytes that are not UTF-8; they are written
// with U+FFFD in their place rather than failing the event.
std::string encode(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

void emit_event(const EventSink& sink, std::string_view event, std::string_view payload_json) noexcept {
  if (!sink) return;
  try {
    sink(event, payload_json);
  } catch (...) {
    // A failed emission is ignored; the batch goes on.
  }
}

void emit_log(const EventSink& sink, std::string_view line) noexcept {
  try {
    emit_event(sink, "log", encode(ordered_json(std::string(line))));
  } catch (...) {
  }
}

void emit_file_started(const EventSink& sink, std::string_view input_path) noexcept {
  try {
    emit_event(sink, "file_started", encode(ordered_json(std::string(input_path))));
  } catch (...) {
  }
}

void emit_progress(const EventSink& sink, std::string_view input_path, double percent) noexcept {
  try {
    ordered_json payload;
    payload["input_path"] = std::string(input_path);
    payload["percent"] = percent;
    emit_event(sink, "progress", encode(payload));
  } catch (...) {
  }
}

void emit_file_done(const EventSink& sink, std::string_view input_path, const std::string* output_path,
                    std::string_view status, std::string_view reason) noexcept {
  try {
    ordered_json payload;
    payload["input_path"] = std::string(input_path);
    payload["output_path"] = output_path ? ordered_json(*output_path) : ordered_json(nullptr);
    payload["status"] = std::string(status);
    if (status == "failed" && !reason.empty()) payload["reason"] = std::string(reason);
    emit_event(sink, "file_done", encode(payload));
  } catch (...) {
  }
}

void emit_batch_done(const EventSink& sink) noexcept { emit_event(sink, "batch_done", "null"); }

}  // namespace mivora
