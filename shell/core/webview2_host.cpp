/*
 * Works out whether a failed web view creation is retried and after what delay, how a final
 * failure is worded, and the background and window size values. next_creation_step first sorts the
 * HRESULT into a kind and computes a delay only for the transient one; creation_failure_text then
 * words an answer that ends the start. Nothing here keeps state, so the caller counts the attempts
 * and the elapsed time.
 */
#include "webview2_host.h"

#include <cstdio>

#include "host_policy.h"
#include "identity.h"

namespace mivora::shell {

namespace {

int scale(int logical, unsigned dpi) {
  // Adding 48, half of 96, rounds to nearest: 101 at 144 dpi is 151.5 and becomes 152. The product
  // is formed in long long so that it does not wrap in 32 bits.
  return static_cast<int>((static_cast<long long>(logical) * dpi + 48) / 96);
}

}  // namespace

std::string hresult_text(std::int32_t result) {
  char text[16];
  // The unsigned cast keeps the bit pattern, so -2147024894 prints as 0x80070002.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(result)));
  return text;
}

namespace {

enum class CodeKind { transient, invalid_state, missing_runtime, never_heals };

CodeKind code_kind(std::int32_t result) {
  switch (static_cast<std::uint32_t>(result)) {
    case 0x8007139Fu:  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
      return CodeKind::invalid_state;
    case 0x80070002u:  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): no runtime installed
    case 0x80070003u:  // HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND): its folder is gone
    case 0x8007007Eu:  // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND): its DLL cannot be loaded
    case 0x80070645u:  // HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED): being uninstalled
      return CodeKind::missing_runtime;
    case 0x80070057u:  // E_INVALIDARG
    case 0x80070032u:  // HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED): a browser's folder named as the runtime
    case 0x800401F0u:  // CO_E_NOTINITIALIZED
    case 0x80010106u:  // RPC_E_CHANGED_MODE
    case 0x80070050u:  // HRESULT_FROM_WIN32(ERROR_FILE_EXISTS): a file where the data folder goes
    case 0x80070070u:  // HRESULT_FROM_WIN32(ERROR_DISK_FULL): too many old runtime versions kept
    case 0x8007007Fu:  // HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND): the runtime lacks its entry point
      return CodeKind::never_heals;
    default:
      // Any code not listed above is retried, access denied (0x80070005) included, so that one
      // reaches the data folder text only once the retries have run out.
      return CodeKind::transient;
  }
}

}  // namespace

CreationStep next_creation_step(std::int32_t result, int attempt, long long elapsed_ms) {
  switch (code_kind(result)) {
    case CodeKind::invalid_state:
      return {CreationAnswer::other_instance};
    case CodeKind::missing_runtime:
      return {CreationAnswer::missing_runtime};
    case CodeKind::never_heals:
      return {CreationAnswer::fail};
    case CodeKind::transient:
      break;
  }
  long long delay = kCreationFirstDelayMs;
  // Attempts 1 to 6 wait 100, 200, 400, 800, 1600 and 2000 ms, the last cut from 3200. Stopping at
  // the cap also keeps a large attempt number from overflowing the delay.
  for (int i = 1; i < attempt && delay < kCreationLongestDelayMs; ++i) delay *= 2;
  if (delay > kCreationLongestDelayMs) delay = kCreationLongestDelayMs;
  // The coming wait counts too: with a 2000 ms delay, a failure at 8000 ms is still retried, one
  // at 8001 ms is not.
  if (elapsed_ms + delay > kCreationRetryLimitMs) return {CreationAnswer::fail};
  return {CreationAnswer::retry, static_cast<int>(delay)};
}

bool is_data_folder_failure(std::int32_t result) {
  const auto code = static_cast<std::uint32_t>(result);
  return code == 0x80070005u || code == 0x80070050u;
}

std::string creation_failure_text(CreationAnswer answer, std::int32_t result, std::string_view what_failed,
                                  std::string_view data_folder) {
  if (answer == CreationAnswer::other_instance) {
    return std::string(kOtherInstanceText) + "\n\nError code: " + hresult_text(result);
  }
  // Without a folder to name, these codes fall through to the general text.
  if (is_data_folder_failure(result) && !data_folder.empty()) {
    return failure_dialog_text("the WebView2 runtime could not create or use its data folder, " +
                                   std::string(data_folder),
                               result);
  }
  return failure_dialog_text(what_failed, result);
}

std::string default_background_variable(Rgb colour) {
  char text[16];
  std::snprintf(text, sizeof text, "FF%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

PixelSize client_size_for_dpi(unsigned dpi) {
  // A dpi of 0 would otherwise scale the window to 0 by 0.
  if (dpi == 0) dpi = 96;
  return {scale(kWindowWidth, dpi), scale(kWindowHeight, dpi)};
}

}  // namespace mivora::shell
