#include "assets.h"

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivora::shell {
namespace {

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small page build, stored the way the program stores it.
struct Fixture {
  std::vector<std::string> packed;
  std::vector<EmbeddedAsset> table;

  void add(std::string_view path, const std::string& body) {
    packed.push_back(compress(body));
    table.push_back({path, body.size(), {}});
  }
  std::span<const EmbeddedAsset> view() {
    for (size_t i = 0; i < table.size(); ++i) table[i].brotli = packed[i];
    return table;
  }
};

const std::string kIndex = "<!doctype html><title>Mivora</title>";
const std::string kScript(50000, 'x');  // long enough to need real decompression

TEST(Assets, ServesEntriesAndThePageForEverythingElse) {
  Fixture f;
  f.add("/index.html", kIndex);
  f.add("/assets/index-ab12cd34.js", kScript);
  f.add("/icon.svg", "<svg/>");
  struct Case {
    const char* request;
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/assets/index-ab12cd34.js", "/assets/index-ab12cd34.js", "text/javascript; charset=utf-8"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/assets/missing.js", "/index.html", "text/html; charset=utf-8"},
      {"/settings/queue", "/index.html", "text/html; charset=utf-8"},
      {"/ICON.SVG", "/index.html", "text/html; charset=utf-8"},  // paths match exactly
      {"/assets/", "/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto asset = find_asset(f.view(), c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.path) << c.request;
    EXPECT_EQ(asset->content_type, c.type) << c.request;
  }
  EXPECT_EQ(find_asset(f.view(), "/assets/index-ab12cd34.js")->body, kScript);
  EXPECT_EQ(find_asset(f.view(), "/nowhere")->body, kIndex);
}

TEST(Assets, UnusableTableGivesNothing) {
  Fixture no_index;
  no_index.add("/app.js", "x");
  EXPECT_FALSE(find_asset(no_index.view(), "/"));
  EXPECT_FALSE(find_asset(no_index.view(), "/missing"));

  Fixture corrupt;
  corrupt.add("/index.html", kIndex);
  corrupt.packed[0][corrupt.packed[0].size() / 2] ^= 0x5a;
  corrupt.packed[0].resize(corrupt.packed[0].size() - 1);
  EXPECT_FALSE(find_asset(corrupt.view(), "/"));
}

TEST(Assets, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a.css", "text/css; charset=utf-8"},      {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a.PNG", "image/png"},                    {"/fonts/a.woff2", "font/woff2"},
      {"/a.json", "application/json"},           {"/a.wasm", "application/wasm"},
      {"/archive.tar.gz", "application/octet-stream"}, {"/README", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace mivora::shell
