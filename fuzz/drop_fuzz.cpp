// The URI list of a drop turned into the paths that reach the page: every path
// is text the page can carry unchanged, and every file is either added or
// named as not added.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file_paths.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto uris = mivora::shell::parse_uri_list(text);
  std::vector<mivora::shell::PickedFile> files;
  for (const auto& uri : uris) {
    // One line each, no comment.
    if (uri.empty() || uri.front() == '#' || uri.find('\n') != std::string::npos) std::abort();
    // A stand-in for the system's answer: a file: URI has an absolute path, its rest.
    std::optional<std::string> local;
    if (uri.rfind("file://", 0) == 0) local = "/" + uri.substr(7);
    files.push_back({uri, local});
  }
  const auto result = mivora::shell::page_paths(files);
  if (result.paths.size() + result.refused.size() != files.size()) std::abort();
  for (const auto& path : result.paths) {
    if (path.empty() || !mivora::is_valid_utf8(path)) std::abort();
  }
  if (!result.refused.empty() && !mivora::is_valid_utf8(mivora::shell::not_added_message(result.refused))) std::abort();
  return 0;
}
