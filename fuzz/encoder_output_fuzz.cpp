// The encoder's reports: the duration report of the probe and the progress
// lines of a conversion, as any bytes. A percent is always finite, 0 to 100.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mivora/encoder.h"
#include "mivora/probe.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> duration = mivora::parse_duration(text);
  for (const std::string_view line : mivora::split_lines(text)) {
    for (const auto length : {duration, std::optional<double>(), std::optional<double>(0.0)}) {
      if (const auto percent = mivora::progress_percent(line, length)) {
        if (!std::isfinite(*percent) || *percent < 0 || *percent > 100) std::abort();
      }
    }
  }
  return 0;
}
