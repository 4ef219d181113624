#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace mivora::shell {

// How the bridge treats an invoked name.
enum class Access {
  app_command,  // one of the engine's commands: runs on the command thread
  granted,      // a platform operation the page may call: runs on the main thread
  refused,      // a platform operation the host knows but does not grant
  unknown,      // nobody knows the name
};

// Everything the page can successfully invoke. The host's dispatch switches
// over this, so a name in the table without a handler does not compile.
enum class Operation {
  start_batch,
  cancel_current,
  remove_from_queue,
  dialog_open,
  dialog_save,
  dialog_message,
  opener_open_url,
  opener_reveal_item_in_dir,
  event_listen,
  event_unlisten,
  event_emit,
  event_emit_to,
  app_name,
  app_version,
  app_identifier,
  window_title,
  window_inner_size,
  window_scale_factor,
  window_is_maximized,
  window_is_focused,
  window_toggle_maximize,
  webview_toggle_devtools,
};

// One row of the operation table: the name the page invokes, and whether and
// how it is answered. Refused names have no operation.
struct OperationEntry {
  std::string_view name;
  Access access;
  std::optional<Operation> operation;
};

// The whole table: the application commands, the granted operations and the
// refused ones. The grant and the dispatch both read it.
std::span<const OperationEntry> operation_table();

// The row for `name`; nullptr for a name nobody knows.
const OperationEntry* find_operation(std::string_view name);

}  // namespace mivora::shell
