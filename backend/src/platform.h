#pragma once
// The few file system facilities the engine needs that the standard library
// does not give alike on every platform. One implementation file per platform.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace mivora {

// The running program file, when the system tells it.
std::optional<std::filesystem::path> executable_path();

// Where the program's own files lie, the encoder among them: on Linux
// <exe dir>/../lib/mivora, on Windows the executable's own folder.
std::optional<std::filesystem::path> resource_directory();

// Creates an empty file at `path` (UTF-8) only if nothing is there yet.
// `already_exists` tells that failure apart from all others.
std::error_code create_new_file(const std::string& path, bool& already_exists);

}  // namespace mivora
