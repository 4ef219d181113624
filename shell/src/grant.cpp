/*
 * Decides whether a name called by the page is an engine command, a granted host operation, a
 * refused one or unknown, and reads the arguments that come with it. A caller first asks for the
 * access and then fetches typed arguments; a value of the wrong type is thrown as ArgError with
 * text meant for the page. Web addresses are judged by their beginning, for opening and for origin
 * alike. Nothing here keeps state, so the functions depend only on their arguments and the
 * constant lists.
 */
#include "grant.h"

#include <algorithm>
#include <iterator>

#include <mivora/commands.h>

namespace mivora::shell {

namespace {

// What the page in window "main" may call besides the application commands.
constexpr std::string_view kGranted[] = {
    "dialog:open",         "dialog:save",        "dialog:message",         "opener:open_url",
    "opener:reveal_item_in_dir",                 "event:listen",           "event:unlisten",
    "event:emit",          "event:emit_to",      "app:name",               "app:version",
    "app:identifier",      "window:title",       "window:inner_size",      "window:scale_factor",
    "window:is_maximized", "window:is_focused",  "window:toggle_maximize", "webview:toggle_devtools",
};

// Operations of the host's services that the page is not granted: everything
// that changes, shows, hides or closes the window or the web view, and the
// services the page has no use for.
constexpr std::string_view kRefused[] = {
    "window:set_title",      "window:set_size",         "window:set_position",   "window:set_min_size",
    "window:set_max_size",   "window:set_resizable",    "window:set_decorations", "window:set_always_on_top",
    "window:set_fullscreen", "window:set_focus",        "window:set_icon",        "window:show",
    "window:hide",           "window:close",            "window:destroy",         "window:minimize",
    "window:maximize",       "window:unmaximize",       "window:unminimize",      "window:center",
    "window:start_dragging", "window:create",           "webview:create_webview", "webview:set_webview_zoom",
    "webview:navigate",      "webview:reload",          "webview:print",          "webview:set_webview_size",
    "webview:set_webview_position", "webview:webview_close", "opener:open_path",  "dialog:ask",
    "dialog:confirm",        "app:set_theme",
};

template <size_t N>
bool contains(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// For example: invalid args `title` for command `dialog:open`: expected a string, got number.
std::string arg_error(std::string_view op, const char* key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: " + std::string(reason);
}

}  // namespace

// Names must match exactly, including case. Engine commands are looked up first, so one that
// shared its name with a host operation would win. "window:close" is refused, while a misspelt
// "window:clos" is unknown and gets the other error text.
Access access_for(std::string_view name) {
  for (auto command : kCommandNames) {
    if (command == name) return Access::app_command;
  }
  if (contains(kGranted, name)) return Access::granted;
  if (contains(kRefused, name)) return Access::refused;
  return Access::unknown;
}

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// The comparison is case-sensitive and looks only at the start of the text; any other scheme, such
// as file:, is turned down.
bool url_allowed(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

std::string url_refused_text(std::string_view url) { return "Not allowed to open url " + std::string(url); }

bool same_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  auto rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view op, const char* key) {
  auto it = args.find(key);
  // A missing key and an explicit null both count as not given. An empty string is a value and is
  // returned.
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ArgError{arg_error(op, key, std::string("expected a string, got ") + it->type_name())};
  return it->get<std::string>();
}

std::optional<bool> bool_arg(const nlohmann::json& args, std::string_view op, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  // Nothing is converted: 1 and "true" are errors, not true.
  if (!it->is_boolean()) throw ArgError{arg_error(op, key, std::string("expected a boolean, got ") + it->type_name())};
  return it->get<bool>();
}

std::string required_string_arg(const nlohmann::json& args, std::string_view op, const char* key) {
  auto value = string_arg(args, op, key);
  // Null is reported as missing as well, but an empty string passes.
  if (!value) throw ArgError{arg_error(op, key, "command " + std::string(op) + " missing required key " + key)};
  return *value;
}

std::vector<DialogFilter> filters_arg(const nlohmann::json& args, std::string_view op) {
  std::vector<DialogFilter> filters;
  auto it = args.find("filters");
  // No filters is a valid request and gives an empty list.
  if (it == args.end() || it->is_null()) return filters;
  auto bad = [&] { return ArgError{arg_error(op, "filters", "expected an array of {name, extensions}")}; };
  if (!it->is_array()) throw bad();
  for (const auto& item : *it) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("extensions") ||
        !item["extensions"].is_array()) {
      // One malformed entry rejects the whole argument, so the caller never gets a partial list.
      // An empty list of extensions is accepted.
      throw bad();
    }
    DialogFilter filter{item["name"].get<std::string>(), {}};
    for (const auto& ext : item["extensions"]) {
      if (!ext.is_string()) throw bad();
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace mivora::shell
