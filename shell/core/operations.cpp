/*
 * Holds the one list that ties an operation's name to its access and its Operation value, and
 * looks names up in it. decode_invocation() takes all three answers from a single lookup: no entry
 * means "not found", a refused entry means "not allowed by ACL", and any other entry supplies the
 * value that dispatch() switches on. A handler in dispatch() is therefore out of the page's reach
 * until a row here names it.
 */
#include "operations.h"

#include <algorithm>
#include <iterator>

namespace mivora::shell {

namespace {

using enum Access;
using enum Operation;

// Refused rows carry no Operation, so there is nothing to dispatch even if their access were
// changed alone: decode_invocation() also refuses an entry without one. They are listed so that a
// known name gets a different answer from a misspelt one; removing a row turns "not allowed by
// ACL" into "not found". Names must stay unique, since the search stops at the first match.
constexpr OperationEntry kTable[] = {
    // The engine's commands.
    {"start_batch", app_command, start_batch},
    {"cancel_current", app_command, cancel_current},
    {"remove_from_queue", app_command, remove_from_queue},

    // What the page in window "main" may call besides them.
    {"dialog:open", granted, dialog_open},
    {"dialog:save", granted, dialog_save},
    {"dialog:message", granted, dialog_message},
    {"opener:open_url", granted, opener_open_url},
    {"opener:reveal_item_in_dir", granted, opener_reveal_item_in_dir},
    {"event:listen", granted, event_listen},
    {"event:unlisten", granted, event_unlisten},
    {"event:emit", granted, event_emit},
    {"event:emit_to", granted, event_emit_to},
    {"app:name", granted, app_name},
    {"app:version", granted, app_version},
    {"app:identifier", granted, app_identifier},
    {"window:title", granted, window_title},
    {"window:inner_size", granted, window_inner_size},
    {"window:scale_factor", granted, window_scale_factor},
    {"window:is_maximized", granted, window_is_maximized},
    {"window:is_focused", granted, window_is_focused},
    {"window:toggle_maximize", granted, window_toggle_maximize},
    {"webview:toggle_devtools", granted, webview_toggle_devtools},

    // Operations of the host's services that the page is not granted:
    // everything that changes, shows, hides or closes the window or the web
    // view, and the services the page has no use for.
    {"window:set_title", refused, {}},
    {"window:set_size", refused, {}},
    {"window:set_position", refused, {}},
    {"window:set_min_size", refused, {}},
    {"window:set_max_size", refused, {}},
    {"window:set_resizable", refused, {}},
    {"window:set_decorations", refused, {}},
    {"window:set_always_on_top", refused, {}},
    {"window:set_fullscreen", refused, {}},
    {"window:set_focus", refused, {}},
    {"window:set_icon", refused, {}},
    {"window:show", refused, {}},
    {"window:hide", refused, {}},
    {"window:close", refused, {}},
    {"window:destroy", refused, {}},
    {"window:minimize", refused, {}},
    {"window:maximize", refused, {}},
    {"window:unmaximize", refused, {}},
    {"window:unminimize", refused, {}},
    {"window:center", refused, {}},
    {"window:start_dragging", refused, {}},
    {"window:create", refused, {}},
    {"webview:create_webview", refused, {}},
    {"webview:set_webview_zoom", refused, {}},
    {"webview:navigate", refused, {}},
    {"webview:reload", refused, {}},
    {"webview:print", refused, {}},
    {"webview:set_webview_size", refused, {}},
    {"webview:set_webview_position", refused, {}},
    {"webview:webview_close", refused, {}},
    {"opener:open_path", refused, {}},
    {"dialog:ask", refused, {}},
    {"dialog:confirm", refused, {}},
    {"app:set_theme", refused, {}},
};

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run.
std::span<const OperationEntry> operation_table() { return kTable; }

// Compares the exact name, case included: "Dialog:open" finds nothing and gives null. The pointer
// leads into the constant table, so callers may keep it and must not free it.
const OperationEntry* find_operation(std::string_view name) {
  auto it = std::find_if(std::begin(kTable), std::end(kTable), [&](const OperationEntry& e) { return e.name == name; });
  return it == std::end(kTable) ? nullptr : &*it;
}

}  // namespace mivora::shell
