#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mivora::shell {

// The asset table's key for a request to `uri`, when `uri` is at `origin`
// (scheme://host[:port], as "mivora://localhost" or "http://mivora.localhost"):
// its path, rooted at "/" ("/" for an empty one), without query or fragment.
// The path is percent-decoded only when every '%' starts an escape of two hex
// digits and the decoded bytes are UTF-8 text without a NUL; otherwise it
// stays as it came, which names no entry of the table. nullopt for a request
// at any other origin.
std::optional<std::string> asset_key_for_uri(std::string_view uri, std::string_view origin);

}  // namespace mivora::shell
