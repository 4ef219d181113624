#include "webview2_host.h"

#include <cstdio>

#include "identity.h"

namespace mivora::shell {

namespace {

int scale(int logical, unsigned dpi) {
  return static_cast<int>((static_cast<long long>(logical) * dpi + 48) / 96);
}

}  // namespace

std::string hresult_text(std::int32_t result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(result)));
  return text;
}

bool is_transient_creation_failure(std::int32_t result) {
  switch (static_cast<std::uint32_t>(result)) {
    case 0x8007139Fu:  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE): the folder's browser process is closing
    case 0x80004004u:  // E_ABORT: the browser process went away during creation
    case 0x80070005u:  // E_ACCESSDENIED: the user data folder is still held
    case 0x80070020u:  // HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION): likewise
      return true;
    default:
      return false;
  }
}

bool retry_creation(std::int32_t result, long long elapsed_ms) {
  return is_transient_creation_failure(result) && elapsed_ms + kCreationRetryDelayMs <= kCreationRetryLimitMs;
}

std::string default_background_variable(Rgb colour) {
  char text[16];
  std::snprintf(text, sizeof text, "FF%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

PixelSize client_size_for_dpi(unsigned dpi) {
  if (dpi == 0) dpi = 96;
  return {scale(kWindowWidth, dpi), scale(kWindowHeight, dpi)};
}

}  // namespace mivora::shell
