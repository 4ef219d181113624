#pragma once

// What both hosts do with the engine for their page: run its commands on the
// command thread, deliver a batch's events to the document that started it,
// stop a batch whose page is gone, and end a batch at once when the program
// ends. Each host gives only its way of running work on the UI thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <mivora/app_state.h>
#include <mivora/event_sink.h>

#include "command_thread.h"
#include "invocation.h"
#include "page_events.h"
#include "reply.h"

namespace mivora::shell {

// Runs a function on the UI thread in a later turn of its loop. Any thread.
using PostToUi = std::function<void(std::function<void()>)>;

struct PageBatch {
  std::shared_ptr<AppState> state = std::make_shared<AppState>();

  // Set by the host before the page can call: how work reaches the UI thread,
  // and what hands the queued events to the page there.
  PostToUi post_to_ui;
  std::function<void()> flush_events;

  EventQueue events;
  CommandThread commands;
  // Expands dropped folders (dropped_files.h), one drop after another.
  CommandThread drops;
  // The files of the last batch a page started. Written on the command thread.
  std::mutex batch_files_mutex;
  std::vector<std::string> batch_files;  // guarded by batch_files_mutex
  // The document that started the last batch. Written on the command thread.
  std::atomic<std::uint64_t> batch_document{0};
  // The program is ending: no command runs any more (end_batch_now sets it).
  std::atomic<bool> ending{false};
};

// Queues an event for `document`; the first since the last flush schedules
// one flush on the UI thread. Any thread.
void post_event(PageBatch& batch, std::string name, std::string payload_json, std::uint64_t document);
// A sink that posts the engine's events for `document`.
EventSink page_sink(PageBatch& batch, std::uint64_t document);

// Runs an engine command on the command thread (cancel_current waits for the
// encoder); `done` gets the reply on the UI thread. A batch that starts is
// recorded as `document`'s. When the command thread cannot start, `done` gets
// the failure at once. Once the program is ending, no command runs: one still
// waiting on the command thread is answered with kEndingError.
void run_command(PageBatch& batch, Invocation call, EventSink sink, std::uint64_t document, ReplyFn done);

inline constexpr const char* kEndingError = "the program is ending";

// Asks the command thread to skip the files of a batch that a document up to
// `last_document` started, and to cancel its current file. True while such a
// batch still runs: the host asks again a little later, since the worker may
// have moved on to a file before the skip arrived.
bool ask_batch_to_stop(PageBatch& batch, std::uint64_t last_document);

// Ends the running batch from the thread that is ending the program: skips
// its files, cancels and kills the encoder again and again until the worker
// is done (having removed its partial output) or `limit` has passed, and then
// kills any child left. From then on no command runs. Any thread; never
// waits on the command thread.
void end_batch_now(PageBatch& batch, std::chrono::milliseconds limit);

}  // namespace mivora::shell
