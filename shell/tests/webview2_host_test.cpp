#include "webview2_host.h"

#include <gtest/gtest.h>

namespace mivora::shell {
namespace {

TEST(HresultText, AsWindowsShowsIt) {
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0x8007139F)), "0x8007139F");
  EXPECT_EQ(hresult_text(1), "0x00000001");
}

constexpr std::int32_t code(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// The codes the runtime documents for creating an environment or a
// controller, and what the start does on the first failure with each.
TEST(CreationStep, AnswersTheDocumentedCodes) {
  const struct {
    std::uint32_t result;
    CreationAnswer answer;
  } cases[] = {
      {0x80004005u, CreationAnswer::retry},            // E_FAIL: the runtime could not start
      {0x800700AAu, CreationAnswer::retry},            // ERROR_BUSY: a quick reopen
      {0x80070005u, CreationAnswer::retry},            // E_ACCESSDENIED: the folder may still be held
      {0x80070020u, CreationAnswer::retry},            // ERROR_SHARING_VIOLATION
      {0x80004004u, CreationAnswer::retry},            // E_ABORT
      {0x8000FFFFu, CreationAnswer::retry},            // E_UNEXPECTED
      {0x8007139Fu, CreationAnswer::other_instance},   // ERROR_INVALID_STATE: never tried again
      {0x80070002u, CreationAnswer::missing_runtime},  // ERROR_FILE_NOT_FOUND
      {0x80070645u, CreationAnswer::missing_runtime},  // ERROR_PRODUCT_UNINSTALLED
      {0x8007007Eu, CreationAnswer::missing_runtime},  // ERROR_MOD_NOT_FOUND
      {0x80070057u, CreationAnswer::fail},             // E_INVALIDARG
      {0x80070032u, CreationAnswer::fail},             // ERROR_NOT_SUPPORTED
      {0x80070050u, CreationAnswer::fail},             // ERROR_FILE_EXISTS
      {0x80070070u, CreationAnswer::fail},             // ERROR_DISK_FULL
      {0x80010106u, CreationAnswer::fail},             // RPC_E_CHANGED_MODE
      {0x800401F0u, CreationAnswer::fail},             // CO_E_NOTINITIALIZED
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_creation_step(code(c.result), 1, 0).answer, c.answer) << hresult_text(code(c.result));
  }
}

// Retries back off and stop at the deadline, which lies inside the start's watchdog.
TEST(CreationStep, BacksOffUntilTheDeadline) {
  const std::int32_t busy = code(0x800700AAu);
  EXPECT_EQ(next_creation_step(busy, 1, 0).delay_ms, kCreationFirstDelayMs);
  EXPECT_EQ(next_creation_step(busy, 2, 150).delay_ms, 2 * kCreationFirstDelayMs);
  EXPECT_EQ(next_creation_step(busy, 3, 400).delay_ms, 4 * kCreationFirstDelayMs);
  EXPECT_EQ(next_creation_step(busy, 40, 5'000).delay_ms, kCreationLongestDelayMs);
  EXPECT_EQ(next_creation_step(busy, 9, kCreationRetryLimitMs - kCreationLongestDelayMs).answer, CreationAnswer::retry);
  EXPECT_EQ(next_creation_step(busy, 9, kCreationRetryLimitMs - kCreationLongestDelayMs + 1).answer,
            CreationAnswer::fail);
  EXPECT_EQ(next_creation_step(busy, 1, kCreationRetryLimitMs).answer, CreationAnswer::fail);
  EXPECT_LT(kCreationRetryLimitMs, kCreationLimitMs);
  // Two failures and the start goes on within half a second.
  EXPECT_LE(next_creation_step(busy, 1, 0).delay_ms + next_creation_step(busy, 2, 0).delay_ms, 500);
}

// The dialog names the data folder where it is the cause, and says what to
// do when another window holds it.
TEST(CreationFailureText, NamesTheFolderOrTheOtherWindow) {
  const std::string folder = "C:\\Users\\\u00e5sa\\AppData\\Local\\Telvaro";
  const std::string denied = creation_failure_text(CreationAnswer::fail, code(0x80070005u), "x", folder);
  EXPECT_NE(denied.find(folder), std::string::npos) << denied;
  EXPECT_NE(denied.find("0x80070005"), std::string::npos) << denied;
  EXPECT_NE(creation_failure_text(CreationAnswer::fail, code(0x80070050u), "x", folder).find(folder), std::string::npos);
  const std::string other = creation_failure_text(CreationAnswer::other_instance, code(0x8007139Fu), "x", folder);
  EXPECT_EQ(other.rfind(kOtherInstanceText, 0), 0u) << other;
  EXPECT_EQ(other.find(folder), std::string::npos) << other;
  const std::string failed = creation_failure_text(CreationAnswer::fail, code(0x80004005u), "the runtime could not be started", folder);
  EXPECT_NE(failed.find("the runtime could not be started"), std::string::npos) << failed;
  EXPECT_EQ(failed.find(folder), std::string::npos) << failed;
}

// The runtime reads the variable as hexadecimal AARRGGBB; an opaque colour.
TEST(DefaultBackground, IsOpaqueAarrggbbHex) {
  EXPECT_EQ(default_background_variable(kPageBackground), "FF0A0A0A");
  EXPECT_EQ(default_background_variable({0xff, 0x00, 0x7f}), "FFFF007F");
}

// 1000 x 720 logical pixels at the window's DPI.
TEST(ClientSize, ScalesTheLogicalSizeByTheWindowsDpi) {
  const struct {
    unsigned dpi;
    int width, height;
  } cases[] = {{96, 1000, 720}, {120, 1250, 900}, {144, 1500, 1080}, {192, 2000, 1440}, {168, 1750, 1260}, {0, 1000, 720}};
  for (const auto& c : cases) {
    const auto size = client_size_for_dpi(c.dpi);
    EXPECT_EQ(size.width, c.width) << c.dpi;
    EXPECT_EQ(size.height, c.height) << c.dpi;
  }
}

}  // namespace
}  // namespace mivora::shell
