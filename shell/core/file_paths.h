#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivora::shell {

// The URIs of a text/uri-list (RFC 2483): one per line, lines ending in CRLF
// or LF, comment lines starting with '#', blank lines ignored.
std::vector<std::string> parse_uri_list(std::string_view text);

// A file the person dropped or chose: its URI and, when the system can give
// one, its local path (the file system's bytes; for a mounted share the path
// of its local mount).
struct PickedFile {
  std::string uri;
  std::optional<std::string> local_path;
};

// The paths that go to the page, in order, and the files that cannot, each
// named for the person. Paths travel to the page as text, so a path that is
// not UTF-8 would arrive altered and later fail as missing; it is refused
// instead, as is a file with no local path (a remote location).
struct PagePaths {
  std::vector<std::string> paths;
  std::vector<std::string> refused;  // "NAME (reason)"
};
PagePaths page_paths(const std::vector<PickedFile>& files);

// Whether `bytes` can travel to the page as text unchanged: well-formed UTF-8.
bool is_text(std::string_view bytes);

// The message that tells the person which files were not added.
std::string not_added_message(const std::vector<std::string>& refused);

}  // namespace mivora::shell
