// The opener's address check against a matcher written independently from the
// allowed patterns: no address outside them is ever allowed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "grant.h"

namespace {

// A glob match of `text` against `pattern` where '*' stands for any text.
bool glob(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (glob(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && glob(pattern.substr(1), text.substr(1));
}

// `text` with the letters before its first ':' (the scheme, which matches in
// any case) in lower case.
std::string scheme_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ':') break;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const std::string lowered = scheme_lowered(url);
  bool expected = false;
  for (const std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) expected |= glob(pattern, lowered);
  if (mivora::shell::url_allowed(url) != expected) std::abort();
  return 0;
}
