#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform.h"
#include "win32_text.h"

namespace mivora {

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Cut short: try again with more room, up to the longest path there is.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> resource_directory() {
  const auto exe = executable_path();
  if (!exe) return std::nullopt;
  return exe->parent_path();
}

std::error_code create_new_file(const std::string& path, bool& already_exists) {
  const HANDLE file = ::CreateFileW(wide_from_utf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    already_exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return {static_cast<int>(error), std::system_category()};
  }
  already_exists = false;
  ::CloseHandle(file);
  return {};
}

}  // namespace mivora
