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

// Creating the web view (its environment, then its controller) as the
// runtime's own documentation asks: a failure is tried again, from a new
// environment, for every code but those that cannot heal by waiting.
enum class CreationAnswer {
  retry,           // the environment is created anew after `delay_ms`
  other_instance,  // ERROR_INVALID_STATE: another browser process with other options or
                   // another runtime version holds the user data folder; waiting cannot heal it
  missing_runtime, // the runtime is not there (any more): the missing-runtime dialog
  fail,            // the "Error" dialog with the code
};

struct CreationStep {
  CreationAnswer answer;
  int delay_ms = 0;  // for retry
};

// What follows a failure with `result` of the `attempt`th creation (1 for the
// first), `elapsed_ms` after the first one began. Retries back off from
// kCreationFirstDelayMs, doubling up to kCreationLongestDelayMs, and stop once
// the next one would begin after kCreationRetryLimitMs.
CreationStep next_creation_step(std::int32_t result, int attempt, long long elapsed_ms);
inline constexpr int kCreationFirstDelayMs = 100;
inline constexpr int kCreationLongestDelayMs = 2'000;
// Tried again until this long after the first attempt (well inside kCreationLimitMs).
inline constexpr int kCreationRetryLimitMs = 10'000;

// The user data folder could not be made or used: the dialog names it
// (E_ACCESSDENIED, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)).
bool is_data_folder_failure(std::int32_t result);

// The "Error" dialog's text for a start that ended with `answer` (fail or
// other_instance) on `result`: `what_failed` as failure_dialog_text takes it,
// and the web view's user data folder named where it is the cause.
std::string creation_failure_text(CreationAnswer answer, std::int32_t result, std::string_view what_failed,
                                  std::string_view data_folder);
inline constexpr std::string_view kOtherInstanceText =
    "Another Mivora window is still open with an older WebView2 Runtime. Close it first, then start Mivora again.";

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
