#include <gtest/gtest.h>

#include <cmath>

#include "text.h"

namespace mivora {
namespace {

// Byte sequences the encoder may write, as the line rules see them.
TEST(Utf8, ValidityAndReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
      {"\xC3(", false, fffd + "("},                       // lead byte without its continuation
      {"\xC0\x80", false, fffd + fffd},                   // overlong
      {"\xED\xA0\x80", false, fffd + fffd + fffd},        // surrogate
      {"\xF4\x90\x80\x80", false, fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"a\xE2\x82", false, "a" + fffd},                   // truncated at the end: one replacement
      {"\xE2\x82" "b", false, fffd + "b"},
      {"\xFF", false, fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Trim, UnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // no-break space, ideographic space, line separator
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");           // zero-width space is not white space
  EXPECT_EQ(trim("   "), "");
}

TEST(ParseDecimal, Forms) {
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"42", 42.0},  {"-1.5", -1.5}, {"+2", 2.0},     {"1.", 1.0},         {".5", 0.5},
      {"1e3", 1e3},  {"2.5E-1", 0.25}, {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0.0},
      {"", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt}, {"N/A", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.expected) << c.text;
}

// Absolute paths in the extended form, tidied as the system would have
// tidied them; anything else as it came.
TEST(ExtendedWindowsPath, Forms) {
  const struct {
    const char* path;
    const char* extended;
  } cases[] = {
      {R"(C:\Videos\out)", R"(\\?\C:\Videos\out)"},
      {"c:/Videos/out/", R"(\\?\c:\Videos\out)"},
      {R"(C:\)", R"(\\?\C:\)"},
      {R"(D:\a\.\b\..\c\\d)", R"(\\?\D:\a\c\d)"},
      {R"(C:\..\..\a)", R"(\\?\C:\a)"},
      {R"(C:\a\b\..\..)", R"(\\?\C:\)"},
      {R"(\\server\share\Videos\a.mp4)", R"(\\?\UNC\server\share\Videos\a.mp4)"},
      {"//server/share/x/../y", R"(\\?\UNC\server\share\y)"},
      {R"(\\server\share\..\..\a)", R"(\\?\UNC\server\share\a)"},
      {R"(\\server\share)", R"(\\?\UNC\server\share\)"},
      {"C:\\V\xC3\xAF" "deos\\\xE6\x98\xA0.mkv", "\\\\?\\C:\\V\xC3\xAF" "deos\\\xE6\x98\xA0.mkv"},
      // Already extended, or a device: untouched (no tidying either).
      {R"(\\?\C:\a\.\b)", R"(\\?\C:\a\.\b)"},
      {R"(\\?\UNC\server\share\a)", R"(\\?\UNC\server\share\a)"},
      {R"(\\.\pipe\x)", R"(\\.\pipe\x)"},
      // Not absolute: the current folder or drive completes them.
      {R"(Videos\out)", R"(Videos\out)"},
      {R"(.\a)", R"(.\a)"},
      {R"(..\a)", R"(..\a)"},
      {R"(C:Videos)", R"(C:Videos)"},
      {R"(\Videos)", R"(\Videos)"},
      {R"(\\server)", R"(\\server)"},
      {R"(\\server\)", R"(\\server\)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extended_windows_path(c.path), c.extended) << c.path;
  // Past 260 characters, the point of it all.
  const std::string deep = "C:\\" + std::string(300, 'a') + "\\b.mp4";
  EXPECT_EQ(extended_windows_path(deep), "\\\\?\\" + deep);
}

}  // namespace
}  // namespace mivora
