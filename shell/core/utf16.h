#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mivora::shell {

// Text between UTF-8, which the page, the engine and the bridge speak, and
// UTF-16, which Windows speaks. Both refuse text that has no exact
// counterpart in the other form instead of altering it: a path that changed
// on the way would later be reported missing.

// nullopt when `text` holds an unpaired surrogate (a lone high or low half).
std::optional<std::string> utf8_from_utf16(std::u16string_view text);

// nullopt when `text` is not well-formed UTF-8: a stray or missing
// continuation byte, an overlong form, an encoded surrogate, or a code point
// above U+10FFFF.
std::optional<std::u16string> utf16_from_utf8(std::string_view text);

}  // namespace mivora::shell
