#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mivora::shell {

// A file-type filter of the open and save dialogs, as the page asks for it.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

// The `filters` argument of dialog:open and dialog:save; throws ArgError.
std::vector<DialogFilter> filters_arg(const nlohmann::json& args, std::string_view op);

// The glob pattern that shows the files with `extension`, in any case:
// "mov" gives "*.[mM][oO][vV]", so a camera's VID_0001.MOV is listed too.
// "*" gives "*"; glob characters in the extension match only themselves.
std::string extension_pattern(std::string_view extension);

// A filter as the Windows file dialogs take it: its name and its patterns
// joined by ';', e.g. {"Video", "*.mp4;*.mkv"}. Those dialogs match patterns
// without regard to case by themselves, so each extension stays as given;
// "*" gives "*.*". An extension holding ';' cannot be written in this form
// and is left out rather than split into patterns nobody asked for.
struct WindowsFilter {
  std::string name;
  std::string patterns;

  bool operator==(const WindowsFilter&) const = default;
};
std::vector<WindowsFilter> windows_filters(const std::vector<DialogFilter>& filters);

}  // namespace mivora::shell
