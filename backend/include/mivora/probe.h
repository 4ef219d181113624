#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mivora {

// How long the probe may run before it is killed and yields nothing.
inline constexpr std::chrono::seconds kProbeTimeout{30};

// Length in seconds of `input_path`, read from the encoder's report on standard
// error; nullopt when the encoder cannot be run or reports no usable length, or
// when `abandon` (asked every 50 ms while the probe runs) answers true.
std::optional<double> probe_duration(const std::string& encoder_path, const std::string& input_path,
                                     std::chrono::milliseconds timeout = kProbeTimeout,
                                     const std::function<bool()>& abandon = {});

// The length found in an encoder report (the text of its standard error).
std::optional<double> parse_duration(std::string_view report);

}  // namespace mivora
