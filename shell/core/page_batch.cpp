// The page's batch: its commands, events and ending.
#include "page_batch.h"

#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <mivora/commands.h>
#include <mivora/process.h>

#include "grant.h"

namespace mivora::shell {

namespace {

void skip_batch_files(PageBatch& batch) {
  std::lock_guard lock(batch.batch_files_mutex);
  for (const auto& file : batch.batch_files) remove_from_queue(*batch.state, file);
}

}  // namespace

void post_event(PageBatch& batch, std::string name, std::string payload_json, std::uint64_t document) {
  if (batch.events.push({std::move(name), std::move(payload_json), document})) {
    batch.post_to_ui([&batch] { batch.flush_events(); });
  }
}

EventSink page_sink(PageBatch& batch, std::uint64_t document) {
  return [&batch, document](std::string_view event, std::string_view payload) {
    post_event(batch, std::string(event), std::string(payload), document);
  };
}

void run_command(PageBatch& batch, Invocation call, EventSink sink, std::uint64_t document, ReplyFn done) {
  auto job = [&batch, call = std::move(call), done, document, sink = std::move(sink)]() {
    Reply reply = Reply::ok();
    try {
      // A batch started now would be killed with the program, its partial
      // output left behind.
      if (batch.ending) throw std::runtime_error(kEndingError);
      auto result = invoke_command(call.cmd, call.args, batch.state, sink);
      if (!result) {
        reply = Reply::fail(not_found_text(call.cmd));
      } else if (!result->ok()) {
        reply = Reply::fail(*result->error);
      } else if (call.operation == Operation::start_batch) {
        auto files = call.args["files"].get<std::vector<std::string>>();
        std::lock_guard lock(batch.batch_files_mutex);
        batch.batch_files = std::move(files);
        batch.batch_document = document;
      }
    } catch (const std::exception& e) {
      reply = Reply::fail(e.what());
    }
    batch.post_to_ui([done, reply = std::move(reply)] { done(reply); });
  };
  try {
    batch.commands.post(std::move(job));
  } catch (const std::system_error& e) {
    done(Reply::fail(std::string("Could not run the command: ") + e.what()));
  }
}

bool ask_batch_to_stop(PageBatch& batch, std::uint64_t last_document) {
  const auto stopping = [&batch, last_document] {
    return batch.state->batch_running && batch.batch_document <= last_document;
  };
  if (!stopping()) return false;
  auto stop = [&batch, stopping] {
    if (!stopping()) return;
    skip_batch_files(batch);
    cancel_current(*batch.state);
  };
  try {
    batch.commands.post(stop);
  } catch (const std::system_error&) {
    stop();  // no command thread: this thread waits for the encoder instead
  }
  return true;
}

void end_batch_now(PageBatch& batch, std::chrono::milliseconds limit) {
  batch.ending = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Again and again: a file the worker moved on to in the meantime is
  // skipped, and a child it started is killed, until the worker is done.
  while (batch.state->batch_running && std::chrono::steady_clock::now() < deadline) {
    skip_batch_files(batch);
    cancel_current(*batch.state);
    kill_all_children();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  batch.state->cancel_requested = true;
  kill_all_children();
}

}  // namespace mivora::shell
