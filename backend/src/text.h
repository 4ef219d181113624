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

// A Windows path in the extended form that the file functions take past 260
// characters: C:\a\b as \\?\C:\a\b, \\server\share\a as \\?\UNC\server\share\a.
// The system does not tidy such a path, so this does what it would: '/'
// becomes '\', and empty, "." and ".." segments are resolved (never above the
// drive or the share). A path that is not absolute (relative, \a on the
// current drive, C:a), one already extended and a device path (\\.\) come
// back as they are. UTF-8 in and out; pure text, tested on every platform.
std::string extended_windows_path(std::string_view path);

}  // namespace mivora
