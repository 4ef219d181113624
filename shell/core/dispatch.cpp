/*
 * Routes one decoded call to one handler and makes sure `done` goes with it. Dialogs, the opener
 * and the engine's commands take `done` along and may answer later; the other cases do their work
 * first and answer before returning. Arguments are read before `done` is called, so an ArgError
 * leaves here with the call still unanswered and the caller can reply with the error's text.
 */
#include "dispatch.h"

#include <utility>

#include "arguments.h"
#include "identity.h"

namespace mivora::shell {

namespace {

using nlohmann::json;

// A missing payload becomes the JSON text "null", so listeners get a valid value. Invalid UTF-8 is
// replaced, since dump()'s default handler would throw a type_error instead.
std::string payload_text(const json& args) {
  const json payload = args.contains("payload") ? args["payload"] : json(nullptr);
  return payload.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The switch has no default: an operation without a handler does not compile.
void dispatch(const PlatformOps& ops, Subscriptions& subscriptions, Invocation call, ReplyFn done) {
  // Both references point into `call`. Only the engine's commands move `call` away, and that case
  // uses neither of them.
  const json& args = call.args;
  const std::string& op = call.cmd;
  switch (call.operation) {
    case Operation::start_batch:
    case Operation::cancel_current:
    case Operation::remove_from_queue:
      return ops.run_command(std::move(call), std::move(done));
    case Operation::dialog_open:
      return ops.dialog_open(args, std::move(done));
    case Operation::dialog_save:
      return ops.dialog_save(args, std::move(done));
    case Operation::dialog_message:
      return ops.dialog_message(args, std::move(done));
    case Operation::opener_open_url:
      return ops.open_url(args, std::move(done));
    case Operation::opener_reveal_item_in_dir:
      return ops.reveal_item_in_dir(args, std::move(done));
    case Operation::event_listen:
      return done(Reply::ok(subscriptions.listen(required_string_arg(args, op, "event"))));
    case Operation::event_unlisten: {
      auto it = args.find("id");
      // The JSON parser stores 7 as unsigned but -1 as signed and 7.0 as a float, so only a whole
      // number from zero up passes and get() below cannot change its value.
      if (it == args.end() || !it->is_number_unsigned()) {
        throw ArgError{arg_error_text(op, "id", "expected a subscription id")};
      }
      subscriptions.unlisten(it->get<std::uint64_t>());
      return done(Reply::ok());
    }
    case Operation::event_emit:
      ops.emit(required_string_arg(args, op, "event"), payload_text(args));
      return done(Reply::ok());
    case Operation::event_emit_to: {
      const auto target = required_string_arg(args, op, "target");
      auto event = required_string_arg(args, op, "event");
      // Another target is no error: the event is dropped and the page still gets ok. Both
      // arguments are checked before this, so a malformed call fails whatever its target.
      if (target == kWindowLabel) ops.emit(std::move(event), payload_text(args));
      return done(Reply::ok());
    }
    case Operation::app_name:
      return done(Reply::ok(kProductName));
    case Operation::app_version:
      return done(Reply::ok(kVersion));
    case Operation::app_identifier:
      return done(Reply::ok(kIdentifier));
    case Operation::window_title:
      return done(Reply::ok(ops.window_title()));
    case Operation::window_inner_size:
      return done(Reply::ok(ops.window_inner_size()));
    case Operation::window_scale_factor:
      return done(Reply::ok(ops.window_scale_factor()));
    case Operation::window_is_maximized:
      return done(Reply::ok(ops.window_is_maximized()));
    case Operation::window_is_focused:
      return done(Reply::ok(ops.window_is_focused()));
    case Operation::window_toggle_maximize:
      ops.window_toggle_maximize();
      return done(Reply::ok());
    case Operation::webview_toggle_devtools:
      ops.toggle_devtools();
      return done(Reply::ok());
  }
}

}  // namespace mivora::shell
