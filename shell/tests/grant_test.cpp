/*
 * Pins down what a page may ask of the shell: which command names run, which URLs may be opened,
 * which origin may invoke, and how bad arguments are reported. The name tests compare single
 * lookups as well as the whole operation table with the engine's command list. Further tests cover
 * the argument readers and the dialog filters, including the glob patterns built from extensions.
 */
#include "grant.h"

#ifndef _WIN32
#include <fnmatch.h>
#endif

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <mivora/commands.h>

#include "arguments.h"
#include "file_filters.h"

namespace mivora::shell {
namespace {

// Refused is for names the table lists but does not grant; unknown is for names it does not match.
// Matching is exact, so a trailing space or a capital letter makes a known command unknown.
TEST(Grant, SortsNamesIntoCommandsGrantedRefusedAndUnknown) {
  struct Case {
    const char* name;
    Access access;
  } cases[] = {
      {"start_batch", Access::app_command},
      {"cancel_current", Access::app_command},
      {"remove_from_queue", Access::app_command},
      {"dialog:open", Access::granted},
      {"dialog:save", Access::granted},
      {"dialog:message", Access::granted},
      {"opener:open_url", Access::granted},
      {"opener:reveal_item_in_dir", Access::granted},
      {"event:listen", Access::granted},
      {"event:unlisten", Access::granted},
      {"event:emit", Access::granted},
      {"event:emit_to", Access::granted},
      {"app:version", Access::granted},
      {"window:toggle_maximize", Access::granted},
      {"webview:toggle_devtools", Access::granted},
      {"window:set_title", Access::refused},
      {"window:close", Access::refused},
      {"window:set_size", Access::refused},
      {"window:hide", Access::refused},
      {"window:maximize", Access::refused},  // only the toggle is granted
      {"start_batch ", Access::unknown},
      {"Start_batch", Access::unknown},
      {"dialog:Open", Access::unknown},
      {"", Access::unknown},
      {"shell:execute", Access::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(access_for(c.name), c.access) << c.name;
}

TEST(Grant, TableHoldsEachNameOnceAndExactlyTheEnginesCommands) {
  std::set<std::string_view> names, commands;
  for (const auto& entry : operation_table()) {
    // insert reports false in second when the name is already in the set, which exposes a
    // duplicate row.
    EXPECT_TRUE(names.insert(entry.name).second) << "twice: " << entry.name;
    // What may run has an operation to run; what is refused has none.
    EXPECT_EQ(entry.operation.has_value(), entry.access != Access::refused) << entry.name;
    if (entry.access == Access::app_command) commands.insert(entry.name);
  }
  // Set equality works both ways: an engine command missing from the table fails, and so does an
  // app_command row the engine lacks.
  EXPECT_EQ(commands, std::set<std::string_view>(std::begin(kCommandNames), std::end(kCommandNames)));
}

TEST(Grant, RefusalTexts) {
  EXPECT_EQ(not_allowed_text("window:set_title"), "Command window:set_title not allowed by ACL");
  EXPECT_EQ(not_found_text("frobnicate"), "Command frobnicate not found");
  // The refused URL is quoted in full, so the page can tell which request failed.
  EXPECT_EQ(url_refused_text("file:///etc/passwd"), "Not allowed to open url file:///etc/passwd");
}

TEST(Grant, OpenerTakesOnlyTheFourPatterns) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/contact", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", true},
      {"http://", true},
      {"file:///etc/passwd", false},
      // The scheme in any case; the rest of the pattern as written.
      {"HTTPS://example.com", true},
      {"Http://example.com", true},
      {"MAILTO:someone@example.com", true},
      {"TeL:+15551234", true},
      {"HTTPS:\\\\example.com", false},
      {"HTTPS:/example.com", false},
      {"FILE:///etc/passwd", false},
      {"HTTPSS://example.com", false},
      {"htt", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"https:example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
}

// Only the part before the colon changes. Path and query can be case-sensitive, so "/Path?Q=A" has
// to survive, and the host is left as written as well.
TEST(Grant, OpenerHandsOnTheSchemeInLowerCase) {
  EXPECT_EQ(lower_case_scheme("HTTPS://Example.COM/Path?Q=A"), "https://Example.COM/Path?Q=A");
  EXPECT_EQ(lower_case_scheme("MailTo:Someone@Example.com"), "mailto:Someone@Example.com");
  EXPECT_EQ(lower_case_scheme("tel:+1"), "tel:+1");
}

TEST(Grant, OnlyTheProgramsOwnOriginMayInvoke) {
  struct Case {
    const char* uri;
    bool same;
  } cases[] = {
      {"mivora://localhost/", true},
      {"mivora://localhost", true},
      {"mivora://localhost/assets/x.js?v=1#top", true},
      {"mivora://localhost.example.com/", false},
      {"mivora://localhost:8080/", false},
      {"mivora://other/", false},
      {"http://localhost/", false},
      {"file:///index.html", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.uri, "mivora://localhost"), c.same) << c.uri;
}

TEST(Grant, ArgumentErrorsNameTheArgument) {
  // One value of the wrong type for each reader, plus a null; "directory" is left out on purpose
  // for the absent case below.
  const auto args = nlohmann::json::parse(R"({"url": 5, "multiple": "yes", "title": null})");
  try {
    (void)required_string_arg(args, "opener:open_url", "url");
    // Reached only if nothing was thrown, so a reader that accepts the number 5 cannot pass
    // unnoticed.
    FAIL() << "no error";
  } catch (const ArgError& e) {
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // text, which describes the type mismatch, is left open.
    EXPECT_EQ(e.text.rfind("invalid args `url` for command `opener:open_url`: ", 0), 0u) << e.text;
  }
  try {
    (void)required_string_arg(nlohmann::json::object(), "opener:open_url", "url");
    FAIL() << "no error";
  } catch (const ArgError& e) {
    EXPECT_EQ(e.text,
              "invalid args `url` for command `opener:open_url`: command opener:open_url missing required key url");
  }
  // A present value of the wrong type is an error even for an optional argument; the string "yes"
  // is not taken as true.
  EXPECT_THROW((void)bool_arg(args, "dialog:open", "multiple"), ArgError);
  EXPECT_EQ(string_arg(args, "dialog:open", "title"), std::nullopt);  // null counts as absent
  EXPECT_EQ(bool_arg(args, "dialog:open", "directory"), std::nullopt);
}

// The GTK file chooser's patterns, judged by the C library's glob matcher
// (which Windows does not have; its dialogs take windows_filters).
#ifndef _WIN32
TEST(FileFilters, ExtensionsMatchInAnyCase) {
  // The name "mov" has no dot and must not match, so the pattern has to require the dot and not
  // just the ending. "clip.mov.txt" shows that the extension must come last.
  struct Case {
    const char* extension;
    const char* name;
    bool shown;
  } cases[] = {
      {"mov", "DSC_0001.MOV", true},
      {"mov", "clip.mov", true},
      {"mov", "clip.Mov", true},
      {"mp4", "VID.MP4", true},
      {"MP4", "vid.mp4", true},
      {"mp4", "clip.mp3", false},
      {"mov", "clip.mov.txt", false},
      {"mov", "mov", false},
      {"*", "ANYTHING.txt", true},
      {"m*v", "clip.mkv", false},  // glob characters of an extension are literal
      {"m*v", "clip.M*V", true},
      {"m?v", "clip.mkv", false},
      {"m[k]v", "clip.m[k]v", true},
  };
  for (const auto& c : cases) {
    const std::string pattern = extension_pattern(c.extension);
    // fnmatch returns 0 for a match. With flags 0 it is case-sensitive, so the pattern itself has
    // to accept both cases of each letter.
    EXPECT_EQ(fnmatch(pattern.c_str(), c.name, 0) == 0, c.shown) << c.extension << " " << c.name << " " << pattern;
  }
}
#endif

TEST(Grant, DialogFilters) {
  auto filters = filters_arg(
      nlohmann::json::parse(R"({"filters": [{"name": "Video", "extensions": ["mp4", "mkv"]}]})"), "dialog:open");
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].name, "Video");
  EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"mp4", "mkv"}));
  // Three shapes to refuse: filters that are no array, an entry without extensions, and an
  // extension that is not a string.
  for (const char* bad : {R"({"filters": "mp4"})", R"({"filters": [{"name": "V"}]})",
                          R"({"filters": [{"name": "V", "extensions": [1]}]})"}) {
    EXPECT_THROW((void)filters_arg(nlohmann::json::parse(bad), "dialog:open"), ArgError) << bad;
  }
}

}  // namespace
}  // namespace mivora::shell
