#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mivora::shell {

// How the bridge treats an invoked name.
enum class Access {
  app_command,  // one of the engine's three commands
  granted,      // a platform operation the page may call
  refused,      // a platform operation the host knows but does not grant
  unknown,      // nobody knows the name
};

Access access_for(std::string_view name);

// The refusal texts the page sees.
std::string not_allowed_text(std::string_view name);  // "Command X not allowed by ACL"
std::string not_found_text(std::string_view name);    // "Command X not found"

// Whether the opener may open `url`: it must match "mailto:*", "tel:*",
// "http://*" or "https://*".
bool url_allowed(std::string_view url);
std::string url_refused_text(std::string_view url);  // "Not allowed to open url " + url

// Whether a page at `uri` belongs to `origin` (scheme://host[:port]) and may
// therefore invoke.
bool same_origin(std::string_view uri, std::string_view origin);

// Reading one key of an operation's argument object. A missing key (or null)
// gives nullopt; a value of another type throws ArgError naming the key.
struct ArgError {
  std::string text;
};
std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view op, const char* key);
std::optional<bool> bool_arg(const nlohmann::json& args, std::string_view op, const char* key);
std::string required_string_arg(const nlohmann::json& args, std::string_view op, const char* key);

// A file-type filter of the open and save dialogs.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
std::vector<DialogFilter> filters_arg(const nlohmann::json& args, std::string_view op);

}  // namespace mivora::shell
