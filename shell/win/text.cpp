/*
 * Converts between UTF-8 and UTF-16, where the Windows calls run twice: once to measure, once to
 * fill a string of exactly that size.
 */
#include "text.h"

#include <objbase.h>

#include "utf16.h"

namespace mivora::shell {

std::wstring wide(std::string_view utf8) {
  // The Windows conversion fails on a length of zero, so empty text returns early.
  if (utf8.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::optional<std::string> utf8(std::wstring_view text) {
  return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string utf8_for_display(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring take_co_text(LPWSTR text) {
  // Copied before the memory is freed; null gives an empty string, and CoTaskMemFree accepts null.
  std::wstring out = text != nullptr ? text : L"";
  CoTaskMemFree(text);
  return out;
}

}  // namespace mivora::shell
