#pragma once

// What the WebView2 host decides that needs no Windows: the texts and numbers
// of its start, its failures and its window, tested on every platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mivora::shell {

// An HRESULT as Windows shows it: "0x80070002".
std::string hresult_text(std::int32_t result);

// Whether creating the web view's environment or controller failed in a way a
// previous Mivora's browser process, still closing, causes (it may hold the
// user data folder for seconds); such a start is tried again a little later.
bool is_transient_creation_failure(std::int32_t result);
inline constexpr int kCreationRetryDelayMs = 300;
// Tried again until this long after the first attempt (well inside kCreationLimitMs).
inline constexpr int kCreationRetryLimitMs = 10'000;

// Whether a creation that failed with `result`, `elapsed_ms` after its first
// attempt, is tried again.
bool retry_creation(std::int32_t result, long long elapsed_ms);

// How long creating the environment and the controller may take before the
// start is given up as failed (a runtime that never answers).
inline constexpr int kCreationLimitMs = 30'000;

// The page's background, shown until it paints.
struct Rgb {
  std::uint8_t red, green, blue;
};
inline constexpr Rgb kPageBackground{0x0a, 0x0a, 0x0a};

// The value of WEBVIEW2_DEFAULT_BACKGROUND_COLOR for an opaque colour: the
// runtime reads it as a hexadecimal AARRGGBB number ("FF0A0A0A").
std::string default_background_variable(Rgb colour);

// The window's client area in pixels at `dpi`, for kWindowWidth x
// kWindowHeight logical pixels (96 dpi is one pixel each), rounded to nearest.
struct PixelSize {
  int width, height;
};
PixelSize client_size_for_dpi(unsigned dpi);

}  // namespace mivora::shell
