/*
 * Checks that the two conversions between UTF-16 and UTF-8 are strict: text either converts
 * exactly or gives nullopt, with no replacement character put in. The tables sit on the edges of
 * each encoded length and of the surrogate range.
 */
#include "utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace mivora::shell {
namespace {

// Text that both forms carry exactly: each way gives the other.
TEST(Utf16, RoundTripsEveryPlane) {
  // The NUL case passes a length of 3, since a string built from the bare literal would stop after
  // "a".
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {"empty", u"", ""},
      {"ASCII path", u"C:\\Videos\\a.mp4", "C:\\Videos\\a.mp4"},
      {"two bytes", u"Caf\u00e9 \u00fc", "Caf\xC3\xA9 \xC3\xBC"},
      {"three bytes", u"\u6620\u753b.mkv", "\xE6\x98\xA0\xE7\x94\xBB.mkv"},
      {"last before surrogates", u"\uD7FF", "\xED\x9F\xBF"},
      {"first after surrogates", u"\uE000", "\xEE\x80\x80"},
      {"last of the BMP", u"\uFFFF", "\xEF\xBF\xBF"},
      {"a pair: U+1F3AC", u"\U0001F3AC", "\xF0\x9F\x8E\xAC"},
      {"first pair", u"\U00010000", "\xF0\x90\x80\x80"},
      {"last pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"a NUL inside", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_from_utf16(c.utf16), c.utf8) << c.what;
    EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.what;
  }
}

TEST(Utf16, RefusesUnpairedSurrogates) {
  // A valid pair for comparison: U+1F3AC less 0x10000 is 0xF3AC, whose upper ten bits give 0xD83C
  // and lower ten 0xDFAC.
  const std::u16string cases[] = {
      {u'a', char16_t(0xD83C)},                      // high half at the end
      {char16_t(0xD83C), u'a'},                      // high half before a letter
      {char16_t(0xDFAC), u'a'},                      // low half alone
      {char16_t(0xDFAC), char16_t(0xD83C)},          // the halves swapped
      {char16_t(0xD83C), char16_t(0xD83C), char16_t(0xDFAC)},  // two highs, one low
  };
  for (const auto& text : cases) EXPECT_EQ(utf8_from_utf16(text), std::nullopt) << text.size();
}

TEST(Utf16, RefusesMalformedUtf8) {
  // Overlong forms hide a character in extra bytes: C0 AF carries the bits of 0x2F, a slash. ED A0
  // BC works out to 0xD83C, a surrogate, and F4 90 80 80 to 0x110000, one past the last code
  // point.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"stray continuation", "a\x80z"},
      {"lead at the end", "a\xC3"},
      {"three-byte form cut short", "\xE6\x98"},
      {"four-byte form cut short", "\xF0\x9F\x8E"},
      {"lead before ASCII", "\xC3(z"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong NUL", "\xC0\x80"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"overlong four-byte", "\xF0\x80\x80\xAF"},
      {"encoded high surrogate", "\xED\xA0\xBC"},
      {"encoded low surrogate", "\xED\xBE\xAC"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"no UTF-8 lead", "\xF8\x88\x80\x80\x80"},
      {"Latin-1 name", "caf\xE9.mp4"},
      {"0xFF", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_from_utf8(c.bytes), std::nullopt) << c.what;
}

}  // namespace
}  // namespace mivora::shell
