/*
 * Answers what a name, a URL or a page address is permitted, and words the refusals. Names are
 * looked up in the operation table through find_operation(); URLs are held against a short list of
 * schemes, and addresses against one origin.
 */
#include "grant.h"

namespace mivora::shell {

Access access_for(std::string_view name) {
  const OperationEntry* entry = find_operation(name);
  return entry == nullptr ? Access::unknown : entry->access;
}

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Each pattern's scheme, without its ':', and what must follow it.
struct UrlPattern {
  std::string_view scheme;
  std::string_view after;
};
// Kept in lower case, because url_allowed() lowers only the URL's letters before comparing.
constexpr UrlPattern kOpenerPatterns[] = {{"mailto", ":"}, {"tel", ":"}, {"http", "://"}, {"https", "://"}};

}  // namespace

// Schemes are case-insensitive (RFC 3986, 3.1); the rest of a pattern is
// matched as written.
bool url_allowed(std::string_view url) {
  for (const auto& pattern : kOpenerPatterns) {
    // Keeps the url[i] reads below within the text.
    if (url.size() < pattern.scheme.size() + pattern.after.size()) continue;
    bool scheme_matches = true;
    for (std::size_t i = 0; i < pattern.scheme.size(); ++i) scheme_matches &= lower(url[i]) == pattern.scheme[i];
    if (scheme_matches && url.substr(pattern.scheme.size()).starts_with(pattern.after)) return true;
  }
  return false;
}

std::string lower_case_scheme(std::string_view url) {
  std::string text(url);
  const auto colon = text.find(':');
  // Without a colon there is no scheme, so the text is returned as it came.
  if (colon == std::string::npos) return text;
  for (std::size_t i = 0; i < colon; ++i) text[i] = lower(text[i]);
  return text;
}

std::string url_refused_text(std::string_view url) { return "Not allowed to open url " + std::string(url); }

bool same_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  auto rest = uri.substr(origin.size());
  // The origin must end where the address's host and port end. With an origin ending in "main", an
  // address going on as "main2/x" leaves "2/x" and is refused, as is one that adds a port.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace mivora::shell
