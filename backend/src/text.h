#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mivora {

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space from both ends of well-formed UTF-8 text.
std::string_view trim(std::string_view text);

// Parses a whole text as a decimal floating-point number: optional sign,
// digits, optional fraction and exponent. No "inf"/"nan", no surrounding space.
std::optional<double> parse_decimal(std::string_view text);

// Splits text into lines at '\n', dropping a '\r' right before each '\n'. A
// final line without '\n' is kept; a text ending in '\n' gives no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// Paths travel as UTF-8 texts; these convert at the file system's border (a
// plain std::string would be read in the system's code page on Windows).
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace mivora
