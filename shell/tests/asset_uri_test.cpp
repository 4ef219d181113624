#include "asset_uri.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mivora::shell {
namespace {

// Each host serves its page at its own origin; the same rules give the key.
TEST(AssetUri, KeysForRequestsAtTheOrigin) {
  struct Case {
    const char* uri;
    std::optional<std::string> key;
  } cases[] = {
      {"http://mivora.localhost/", "/"},
      {"http://mivora.localhost", "/"},
      {"http://mivora.localhost/index.html", "/index.html"},
      {"http://mivora.localhost/assets/index-ab12cd34.js", "/assets/index-ab12cd34.js"},
      {"http://mivora.localhost/assets/index-ab12cd34.js?v=3#top", "/assets/index-ab12cd34.js"},
      {"http://mivora.localhost?x=/icon.svg", "/"},
      {"http://mivora.localhost#/icon.svg", "/"},
      {"http://mivora.localhost/a?b#c?d", "/a"},
      {"http://mivora.localhost/settings/queue", "/settings/queue"},
      // Decoded when every escape is sound...
      {"http://mivora.localhost/my%20icon.svg", "/my icon.svg"},
      {"http://mivora.localhost/%E2%9C%93.svg", "/\xE2\x9C\x93.svg"},
      {"http://mivora.localhost/%41%4a", "/AJ"},
      {"http://mivora.localhost/a%2Fb", "/a/b"},
      {"http://mivora.localhost/a%3Fb?c", "/a?b"},
      // ...and otherwise left as it came, whole.
      {"http://mivora.localhost/100%", "/100%"},
      {"http://mivora.localhost/%zz.js", "/%zz.js"},
      {"http://mivora.localhost/%4", "/%4"},
      {"http://mivora.localhost/%41%zz", "/%41%zz"},
      {"http://mivora.localhost/a%00.html", "/a%00.html"},
      {"http://mivora.localhost/%FF.js", "/%FF.js"},
      {"http://mivora.localhost/%C3", "/%C3"},
      // Not the origin.
      {"http://mivora.localhost.example.com/index.html", std::nullopt},
      {"http://mivora.localhost:8080/index.html", std::nullopt},
      {"http://mivora.localhostx/", std::nullopt},
      {"https://mivora.localhost/", std::nullopt},
      {"http://example.com/http://mivora.localhost/", std::nullopt},
      {"mivora://localhost/index.html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key_for_uri(c.uri, "http://mivora.localhost"), c.key) << c.uri;

  EXPECT_EQ(asset_key_for_uri("mivora://localhost/assets/a%20b.css?x", "mivora://localhost"), "/assets/a b.css");
  EXPECT_EQ(asset_key_for_uri("mivora://localhost", "mivora://localhost"), "/");
  EXPECT_EQ(asset_key_for_uri("http://mivora.localhost/", "mivora://localhost"), std::nullopt);
}

}  // namespace
}  // namespace mivora::shell
