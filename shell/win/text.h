#pragma once

// Text at the border to the Windows API: UTF-8 inside the program, UTF-16
// outside.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace mivora::shell {

// UTF-8 that the program holds (JSON texts, its own constants) as UTF-16.
std::wstring wide(std::string_view utf8);

// A text from Windows as UTF-8; nullopt when it holds an unpaired surrogate,
// which no UTF-8 text can carry (a file name from an old file system can).
std::optional<std::string> utf8(std::wstring_view text);

// The same for showing to a person: an unpaired surrogate becomes U+FFFD.
std::string utf8_for_display(std::wstring_view text);

// Takes a text that Windows allocated with CoTaskMemAlloc and frees it.
std::wstring take_co_text(LPWSTR text);

}  // namespace mivora::shell
