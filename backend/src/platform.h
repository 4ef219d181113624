#pragma once
// The few file system facilities the engine needs that the standard library
// does not give alike on every platform. One implementation file per platform.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mivora {

// The running program file, when the system tells it.
std::optional<std::filesystem::path> executable_path();

// Where the program's own files lie, the encoder among them: on Linux
// <exe dir>/../lib/mivora, on Windows the executable's own folder.
std::optional<std::filesystem::path> resource_directory();

// The file system's answers for a path text (UTF-8). On Windows every file
// function of the engine takes an absolute path in its extended form
// (extended_windows_path), so that a folder deeper than 260 characters works.

// Whether anything is at `path`; `ec` tells when that could not be found out.
bool entry_exists(const std::string& path, std::error_code& ec);

// Whether `path` is a plain file (through links), not a folder or a device.
bool is_plain_file(const std::string& path);

// Creates the folder `path` with its missing parents; one that exists is fine.
std::error_code create_folders(const std::string& path);

// The names of the entries of `folder` (UTF-8, without "." and ".."); empty
// when it cannot be read.
std::vector<std::string> entry_names(const std::string& folder);

// Creates an empty file at `path` (UTF-8) only if nothing is there yet, and
// marks it as owned by this process until release_owned_file(owner): an
// exclusive flock on POSIX, a handle that refuses deletion on Windows. `taken`
// tells that the name is in use, or that another process's clean-up took the
// new file away: try another name.
std::error_code create_owned_file(const std::string& path, std::intptr_t& owner, bool& taken);
void release_owned_file(std::intptr_t owner) noexcept;

// Writes the owned file's data through to its disk (fsync; FlushFileBuffers).
std::error_code flush_owned_file(std::intptr_t owner, const std::string& path);

// Moves the file `from` over `to`, replacing what is there, so that the move
// survives a power cut: on POSIX a rename followed by a flush of the folder,
// on Windows a write-through MoveFileExW.
std::error_code replace_file_durably(const std::string& from, const std::string& to);

// Removes `path` if it is a plain file that no live process owns.
void remove_if_unowned(const std::string& path) noexcept;

// Removes a file whose mark this process released. On Windows an encoder that
// was just killed may still hold it for a moment: waits up to two seconds.
void remove_released_file(const std::string& path) noexcept;

// One entry of a folder, as the walk for video files sees it.
struct FolderEntry {
  std::string name;
  bool is_folder = false;  // otherwise a regular file
};

// Which folder a listing read, to notice one reached twice: the device and
// inode on POSIX; on Windows, where the walk meets no folder twice, zero.
struct FolderIdentity {
  std::uint64_t device = 0, inode = 0;
  auto operator<=>(const FolderIdentity&) const = default;
};

// The regular files and folders directly inside the folder `path` (UTF-8 on
// Windows), without hidden entries (names starting with '.'; on Windows also
// the hidden attribute), links (symbolic links; on Windows also junctions and
// other reparse points that stand for another name), anything else (devices,
// FIFOs, sockets), and on Windows names that are not valid Unicode. `path`
// itself may be a link only with `follow_link`.
std::error_code list_folder(const std::string& path, bool follow_link, std::vector<FolderEntry>& entries,
                            FolderIdentity& identity);

// Whether `path` names a folder, following links.
bool is_folder(const std::string& path);

// The separator that joins a folder's path and a name in it.
inline constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

}  // namespace mivora
