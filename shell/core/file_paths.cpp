#include "file_paths.h"

#include <nlohmann/json.hpp>

namespace mivora::shell {

namespace {

using nlohmann::json;

// `bytes` for display, each invalid UTF-8 sequence shown as U+FFFD.
std::string shown(std::string_view bytes) {
  std::string text(bytes);
  return json::parse(json(text).dump(-1, ' ', false, json::error_handler_t::replace)).get<std::string>();
}

}  // namespace

std::vector<std::string> parse_uri_list(std::string_view text) {
  std::vector<std::string> uris;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    uris.emplace_back(line);
  }
  return uris;
}

// The same UTF-8 rules as the JSON encoder that carries replies and events to
// the page, so whatever passes reaches it byte for byte.
bool is_text(std::string_view bytes) {
  try {
    (void)json(std::string(bytes)).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

PagePaths page_paths(const std::vector<PickedFile>& files) {
  PagePaths result;
  for (const auto& file : files) {
    if (!file.local_path) {
      result.refused.push_back(shown(file.uri) + " (not a file on this computer)");
    } else if (!is_text(*file.local_path)) {
      result.refused.push_back(shown(*file.local_path) + " (its name is not UTF-8 text)");
    } else {
      result.paths.push_back(*file.local_path);
    }
  }
  return result;
}

std::string not_added_message(const std::vector<std::string>& refused) {
  std::string text = refused.size() == 1 ? "This file was not added:" : "These files were not added:";
  for (const auto& name : refused) text += "\n" + name;
  return text;
}

}  // namespace mivora::shell
