#pragma once
// UTF-8 <-> UTF-16 at the border to the Windows API. Invalid input becomes
// U+FFFD rather than an error: a text that cannot be converted exactly names
// no file anyway.
#ifdef _WIN32

#include <string>
#include <string_view>
#include <vector>

namespace mivora {

std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// The command line that CommandLineToArgvW (and the C runtime) splits back into
// `program` followed by exactly `args`.
std::wstring quote_command_line(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace mivora

#endif
