/*
 * Covers the way from dropped or picked files to the paths a page may receive. Uri list text is
 * split into URIs, files are sorted into paths and refusals, and the refusals are worded for a
 * message. The UTF-8 check at the end is tested on its own with raw bytes.
 */
#include "file_paths.h"

#include <gtest/gtest.h>

namespace mivora::shell {
namespace {

using Strings = std::vector<std::string>;

// Comment lines and blank lines yield nothing, and URIs come back undecoded: %20 is still there.
// Schemes other than file pass through, since refusing them is left to page_paths.
TEST(FilePaths, UriListLines) {
  struct Case {
    const char* text;
    Strings uris;
  } cases[] = {
      {"file:///a.mkv\r\nfile:///b%20c.mp4\r\n", {"file:///a.mkv", "file:///b%20c.mp4"}},
      {"file:///a.mkv\nfile:///b.mp4", {"file:///a.mkv", "file:///b.mp4"}},  // LF only, no final break
      {"# a comment\r\nfile:///a.mkv\r\n\r\n", {"file:///a.mkv"}},
      {"smb://server/share/x.mkv\r\n", {"smb://server/share/x.mkv"}},
      {"", {}},
      {"\r\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_uri_list(c.text), c.uris) << c.text;
}

TEST(FilePaths, OnlyTextPathsGoToThePageAndTheOthersAreNamed) {
  // Each entry pairs a URI with its local path, or with nullopt when it has none. The path
  // decides, not the scheme: the mounted sftp file is accepted.
  const std::vector<PickedFile> files = {
      {"file:///videos/first.mkv", "/videos/first.mkv"},
      {"file:///videos/caf%E9.mkv", "/videos/caf\xE9.mkv"},  // Latin-1 name
      {"smb://server/share/x.mkv", std::nullopt},
      {"sftp://host/home/y.mp4", "/run/user/1000/gvfs/sftp:host=host/home/y.mp4"},  // mounted: has a local path
      {"file:///videos/%E2%9C%93.mp4", "/videos/\xE2\x9C\x93.mp4"},
      {"file:///videos/half%E2%9C.mp4", "/videos/half\xE2\x9C.mp4"},  // cut-off sequence
  };
  const PagePaths result = page_paths(files);
  EXPECT_EQ(result.paths, (Strings{"/videos/first.mkv", "/run/user/1000/gvfs/sftp:host=host/home/y.mp4",
                                   "/videos/\xE2\x9C\x93.mp4"}));
  // Bytes that are not UTF-8 are shown as U+FFFD (EF BF BD). The cut-off pair E2 9C turns into a
  // single replacement character, not two.
  EXPECT_EQ(result.refused, (Strings{"/videos/caf\xEF\xBF\xBD.mkv (its name is not UTF-8 text)",
                                     "smb://server/share/x.mkv (not a file on this computer)",
                                     "/videos/half\xEF\xBF\xBD.mp4 (its name is not UTF-8 text)"}));
  EXPECT_EQ(not_added_message(result.refused),
            "These files were not added:\n" + result.refused[0] + "\n" + result.refused[1] + "\n" + result.refused[2]);
  // One name takes the singular wording, and there is no line break after the last name.
  EXPECT_EQ(not_added_message({"a"}), "This file was not added:\na");
}

TEST(FilePaths, TextIsWellFormedUtf8) {
  struct Case {
    const char* bytes;
    bool text;
  } cases[] = {
      {"plain", true},          {"\xE2\x9C\x93", true},   {"\xF0\x9F\x8E\xAC", true},
      {"\xE9", false},          {"\xC0\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},  // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(is_text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace mivora::shell
