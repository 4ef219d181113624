/*
 * Reads the page's dialog filters and writes them in the two forms that file dialogs take.
 * filters_arg() checks the whole argument and yields plain DialogFilter values;
 * extension_pattern() then makes a glob for one extension, while windows_filters() makes one
 * pattern list for each filter.
 */
#include "file_filters.h"

#include "arguments.h"

namespace mivora::shell {

std::vector<DialogFilter> filters_arg(const nlohmann::json& args, std::string_view op) {
  std::vector<DialogFilter> filters;
  auto it = args.find("filters");
  // Filters are optional: a missing or null argument means none, while any other value that is not
  // an array is an error.
  if (it == args.end() || it->is_null()) return filters;
  auto bad = [&] { return ArgError{arg_error_text(op, "filters", "expected an array of {name, extensions}")}; };
  if (!it->is_array()) throw bad();
  for (const auto& item : *it) {
    // contains() comes before each lookup because operator[] on a const JSON object must not be
    // given a missing key.
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("extensions") ||
        !item["extensions"].is_array()) {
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

std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    // Only ASCII letters have two cases here, whatever the locale; the bytes of other UTF-8
    // characters are copied unchanged. "mp4" gives "*.[mM][pP]4".
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (lower != upper) {
      pattern += {'[', lower, upper, ']'};
    } else if (c == '*' || c == '?' || c == '[') {
      pattern += {'[', c, ']'};
    } else {
      pattern += c;
    }
  }
  return pattern;
}

std::vector<WindowsFilter> windows_filters(const std::vector<DialogFilter>& filters) {
  std::vector<WindowsFilter> result;
  result.reserve(filters.size());
  for (const auto& filter : filters) {
    WindowsFilter out{filter.name, {}};
    for (const auto& extension : filter.extensions) {
      // The extensions "mp4", "a;b" and "mkv" give "*.mp4;*.mkv". A filter that loses all its
      // extensions stays in the result with empty patterns, so positions match those in `filters`.
      if (extension.find(';') != std::string::npos) continue;
      if (!out.patterns.empty()) out.patterns += ';';
      out.patterns += extension == "*" ? "*.*" : "*." + extension;
    }
    result.push_back(std::move(out));
  }
  return result;
}

}  // namespace mivora::shell
