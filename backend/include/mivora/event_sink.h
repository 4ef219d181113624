#pragma once

#include <functional>
#include <string_view>

namespace mivora {

// Where the engine sends its events: the event name and its payload, already
// encoded as JSON text. Callable from any thread; each front end brings its own
// (the desktop shell posts to the page, the CLI prints, tests record).
using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

// Sends one event. A sink that is empty or throws is ignored: a failed emission
// never stops a conversion or a batch.
void emit_event(const EventSink& sink, std::string_view event, std::string_view payload_json) noexcept;

// Convenience encoders for the five events; each emits through emit_event.
void emit_log(const EventSink& sink, std::string_view line) noexcept;
void emit_file_started(const EventSink& sink, std::string_view input_path) noexcept;
void emit_progress(const EventSink& sink, std::string_view input_path, double percent) noexcept;
// A failed file's payload ends with its `reason` (outcome.h); other statuses
// carry none.
void emit_file_done(const EventSink& sink, std::string_view input_path, const std::string* output_path,
                    std::string_view status, std::string_view reason = {}) noexcept;
void emit_batch_done(const EventSink& sink) noexcept;

}  // namespace mivora
