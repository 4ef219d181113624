// Output path forming, both path styles: the result always lies in the output
// folder (no separator after it) and its name starts with the target's prefix
// and ends with ".mp4".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mivora/batch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto style = data[0] & 1 ? mivora::PathStyle::windows : mivora::PathStyle::posix;
  static const char* const prefixes[] = {"PSP_", "VITA_", "PS3_"};
  const std::string prefix = prefixes[(data[0] >> 1) % 3];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const std::string_view dir = split == std::string_view::npos ? std::string_view() : rest.substr(0, split);
  const std::string_view input = split == std::string_view::npos ? rest : rest.substr(split + 1);

  const std::string path = mivora::output_path_for(dir, input, prefix, style);
  if (path.compare(0, dir.size(), dir) != 0) std::abort();
  std::string_view name = std::string_view(path).substr(dir.size());
  // At most one separator joins the folder and the name.
  const auto is_separator = [&](char c) { return c == '/' || (style == mivora::PathStyle::windows && c == '\\'); };
  if (!name.empty() && is_separator(name.front())) name.remove_prefix(1);
  for (const char c : name) {
    if (is_separator(c)) std::abort();
  }
  if (name.substr(0, prefix.size()) != prefix || name.size() < prefix.size() + 4 ||
      name.substr(name.size() - 4) != ".mp4") {
    std::abort();
  }
  return 0;
}
