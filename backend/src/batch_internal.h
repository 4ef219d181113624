#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mivora/batch.h"

namespace mivora::detail {

// run_batch with the encoder already chosen (tests run a stand-in encoder).
void run_batch_with_encoder(BatchJob job, const std::string& encoder_path);

// locate_encoder's search, given the running executable's path and the
// resource directory, either of which may be unknown.
std::string locate_encoder_from(const std::optional<std::filesystem::path>& executable,
                                const std::optional<std::filesystem::path>& resource_dir);

}  // namespace mivora::detail
