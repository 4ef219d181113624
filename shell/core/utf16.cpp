/*
 * Converts strictly between UTF-8 and UTF-16, one code point at a time: each loop decodes a code
 * point, checks it and appends it in the other form. The first malformed sequence ends the
 * conversion with nullopt and the partial output is dropped. Empty text gives an empty string, not
 * nullopt.
 */
#include "utf16.h"

namespace mivora::shell {

namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Does not check `c`: the caller has already joined or refused surrogates. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::optional<std::string> utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (is_high_surrogate(c)) {
      // The end test comes first, so a high half in last place does not read past the view.
      if (i + 1 == text.size() || !is_low_surrogate(text[i + 1])) return std::nullopt;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The ++i consumes the low half, which
      // the next pass would otherwise refuse as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{text[++i]} - 0xDC00);
    } else if (is_low_surrogate(c)) {
      return std::nullopt;
    }
    append_utf8(out, c);
  }
  return out;
}

std::optional<std::u16string> utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;  // the smallest code point this length may carry
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {  // 0xC0 and 0xC1 only begin overlong forms
      length = 2;
      c = lead & 0x1F;
      least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0F;
      least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07;
      least = 0x10000;
    } else {
      return std::nullopt;  // a continuation byte without a lead, or no UTF-8 lead at all
    }
    // Keeps text[i + k] below in bounds; `i` is less than the size here, so the subtraction cannot
    // wrap.
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    // The lead byte alone does not settle the range: E0 80 80 decodes to 0, ED A0 80 to the
    // surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (c < least || c > 0x10FFFF || is_high_surrogate(c) || is_low_surrogate(c)) return std::nullopt;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    i += length;
  }
  return out;
}

}  // namespace mivora::shell
