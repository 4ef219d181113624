#include "webview2_host.h"

#include <gtest/gtest.h>

namespace mivora::shell {
namespace {

TEST(HresultText, AsWindowsShowsIt) {
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0x8007139F)), "0x8007139F");
  EXPECT_EQ(hresult_text(1), "0x00000001");
}

// Only what a closing browser process causes is tried again; a missing or
// broken runtime fails at once.
TEST(CreationRetry, OnlyForTheCodesOfAClosingBrowserProcess) {
  for (std::uint32_t code : {0x8007139Fu, 0x80004004u, 0x80070005u, 0x80070020u}) {
    EXPECT_TRUE(is_transient_creation_failure(static_cast<std::int32_t>(code))) << hresult_text(static_cast<std::int32_t>(code));
  }
  for (std::uint32_t code : {0x80070002u, 0x8007007Eu, 0x80004005u, 0x80070057u, 0x00000000u}) {
    EXPECT_FALSE(is_transient_creation_failure(static_cast<std::int32_t>(code))) << hresult_text(static_cast<std::int32_t>(code));
  }
}

// A folder still held for seconds by the previous browser process: tried
// again until the limit, which lies inside the start's watchdog.
TEST(CreationRetry, UntilTheDeadline) {
  const auto in_use = static_cast<std::int32_t>(0x8007139F);
  EXPECT_TRUE(retry_creation(in_use, 0));
  EXPECT_TRUE(retry_creation(in_use, 3'000));
  EXPECT_TRUE(retry_creation(in_use, kCreationRetryLimitMs - kCreationRetryDelayMs));
  EXPECT_FALSE(retry_creation(in_use, kCreationRetryLimitMs));
  EXPECT_FALSE(retry_creation(static_cast<std::int32_t>(0x80004005), 0));
  EXPECT_LT(kCreationRetryLimitMs, kCreationLimitMs);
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
