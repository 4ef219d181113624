#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mivora::shell {

// One file of the page build, stored Brotli-compressed inside the program.
struct EmbeddedAsset {
  std::string_view path;  // rooted at "/", e.g. "/assets/index-ab12cd34.js"
  std::size_t size;       // size once decompressed
  std::string_view brotli;
};

// The page build's files, generated from page/dist at build time.
extern const std::span<const EmbeddedAsset> kEmbeddedAssets;

struct Asset {
  std::string path;  // the table entry that answered
  std::string content_type;
  std::string body;
};

// Content type for a file name, by its extension; binary for unknown ones.
std::string_view content_type_for(std::string_view path);

// The answer to a request for table key `key` (asset_key_for_uri): the entry
// with that path, "/" meaning "/index.html", or "/index.html" for any path not
// in the table. nullopt only when the table itself is unusable (no index.html,
// corrupt data).
std::optional<Asset> find_asset(std::span<const EmbeddedAsset> table, std::string_view key);

}  // namespace mivora::shell
