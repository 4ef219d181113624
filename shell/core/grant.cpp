#include "grant.h"

namespace mivora::shell {

Access access_for(std::string_view name) {
  const OperationEntry* entry = find_operation(name);
  return entry == nullptr ? Access::unknown : entry->access;
}

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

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

}  // namespace mivora::shell
