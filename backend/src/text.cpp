#include "text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace mivora {
namespace {

// What a lead byte announces: the sequence's length (0 for a byte that cannot
// start one) and the range its second byte must fall in (later bytes take
// 0x80..0xBF). The narrowed ranges rule out overlong forms, surrogates and
// code points above U+10FFFF.
struct Lead {
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead classify(unsigned char b0) {
  if (b0 < 0x80) return {1};
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2};
  if (b0 == 0xE0) return {3, 0xA0, 0xBF};
  if (b0 == 0xED) return {3, 0x80, 0x9F};
  if (b0 >= 0xE1 && b0 <= 0xEF) return {3};
  if (b0 == 0xF0) return {4, 0x90, 0xBF};
  if (b0 == 0xF4) return {4, 0x80, 0x8F};
  if (b0 >= 0xF1 && b0 <= 0xF3) return {4};
  return {};
}

// Number of leading bytes of `s` that fit the sequence its first byte starts
// (at least 1), and whether they make a whole sequence.
size_t matching_prefix(std::string_view s, bool& complete) {
  const Lead lead = classify(static_cast<unsigned char>(s[0]));
  size_t i = 1;
  for (; i < lead.length && i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lead.lo : 0x80) || b > (i == 1 ? lead.hi : 0xBF)) break;
  }
  complete = lead.length != 0 && i == lead.length;
  return i;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence_length(std::string_view s) {
  bool complete;
  const size_t n = matching_prefix(s, complete);
  return complete ? n : 0;
}

// Bytes of an invalid sequence at the start of `s` that one U+FFFD replaces:
// the longest prefix that could have begun a valid sequence (at least 1).
size_t invalid_prefix_length(std::string_view s) {
  bool complete;
  return matching_prefix(s, complete);
}

uint32_t decode(std::string_view s, size_t len) {
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the last UTF-8 sequence in well-formed text.
size_t last_sequence_start(std::string_view s) {
  size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Whether a syntactically valid decimal number (no sign) is below one in
// magnitude, judged from the position of its first non-zero digit and its exponent.
bool below_one(std::string_view number) {
  long exponent = 0;
  const size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    exponent = std::strtol(std::string(number.substr(e + 1)).c_str(), nullptr, 10);
    exponent = std::clamp(exponent, -100000L, 100000L);
    number = number.substr(0, e);
  }
  const size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const size_t first = whole.find_first_not_of('0');
  long magnitude;
  if (first != std::string_view::npos) {
    magnitude = static_cast<long>(whole.size() - first) - 1;
  } else {
    const std::string_view fraction = point == std::string_view::npos ? "" : number.substr(point + 1);
    const size_t nz = fraction.find_first_not_of('0');
    if (nz == std::string_view::npos) return true;  // zero
    magnitude = -static_cast<long>(nz) - 1;
  }
  return magnitude + exponent < 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t len = utf8_sequence_length(bytes);
    if (len == 0) return false;
    bytes.remove_prefix(len);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t len = utf8_sequence_length(bytes);
    if (len != 0) {
      out.append(bytes.substr(0, len));
    } else {
      len = invalid_prefix_length(bytes);
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(len);
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    const size_t len = utf8_sequence_length(text);
    if (len == 0 || !is_white_space(decode(text, len))) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    const size_t start = last_sequence_start(text);
    const std::string_view tail = text.substr(start);
    const size_t len = utf8_sequence_length(tail);
    if (len != tail.size() || !is_white_space(decode(tail, len))) break;
    text.remove_suffix(tail.size());
  }
  return text;
}

std::optional<double> parse_decimal(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t int_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  size_t digits = i - int_start;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const size_t frac_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    digits += i - frac_start;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exp_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  // from_chars takes no leading '+'.
  std::string_view number = text;
  if (number.front() == '+') number.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Still a number, only beyond double's range: round as IEEE does, to zero
    // when its magnitude is below one and to infinity otherwise.
    const bool negative = text.front() == '-';
    return below_one(number) ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string extended_windows_path(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  std::string root;
  std::string_view rest;
  if (path.size() >= 4 && separator(path[0]) && separator(path[1]) && (path[2] == '?' || path[2] == '.') &&
      separator(path[3])) {
    return std::string(path);  // \\?\ already, or a device's \\.\ form
  }
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && separator(path[2])) {
    root = std::string("\\\\?\\") + path[0] + ":";
    rest = path.substr(3);
  } else if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    // \\server\share: both must be there, or it names no share.
    std::string_view after = path.substr(2);
    std::size_t server_end = 0;
    while (server_end < after.size() && !separator(after[server_end])) ++server_end;
    if (server_end == 0 || server_end == after.size()) return std::string(path);
    std::size_t share_end = server_end + 1;
    while (share_end < after.size() && !separator(after[share_end])) ++share_end;
    if (share_end == server_end + 1) return std::string(path);
    root = "\\\\?\\UNC\\" + std::string(after.substr(0, server_end)) + "\\" +
           std::string(after.substr(server_end + 1, share_end - server_end - 1));
    rest = after.substr(share_end);
  } else {
    return std::string(path);  // not absolute: the current folder or drive completes it
  }
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !separator(rest[end])) ++end;
    const std::string_view segment = rest.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = root;
  for (const auto segment : segments) {
    out += '\\';
    out += segment;
  }
  if (segments.empty()) out += '\\';
  return out;
}

}  // namespace mivora
