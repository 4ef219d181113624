#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform.h"
#include "text.h"

namespace mivora {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` still names the file open as `fd`.
bool still_at(int fd, const std::string& path) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && same_file(opened, named);
}

}  // namespace

bool entry_exists(const std::string& path, std::error_code& ec) {
  return std::filesystem::exists(path_from_utf8(path), ec);
}

bool is_plain_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_from_utf8(path), ec);
}

std::error_code create_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path_from_utf8(path), ec);
  return ec;
}

std::vector<std::string> entry_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(path_from_utf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(utf8_from_path(it->path().filename()));
  }
  return names;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<std::filesystem::path> resource_directory() {
  const auto exe = executable_path();
  if (!exe) return std::nullopt;
  return exe->parent_path().parent_path() / "lib" / "mivora";
}

std::error_code create_owned_file(const std::string& path, std::intptr_t& owner, bool& taken) {
  taken = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    taken = errno == EEXIST;
    return {errno, std::system_category()};
  }
  // Another process's clean-up may have locked the new file first (it then
  // removes it), or removed it before the lock: either way it is lost. A file
  // system without locks cannot be cleaned up by anyone, so needs none.
  if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || !still_at(fd, path)) {
    ::close(fd);
    taken = true;
    return std::make_error_code(std::errc::file_exists);
  }
  owner = fd;
  return {};
}

void release_owned_file(std::intptr_t owner) noexcept { ::close(static_cast<int>(owner)); }

std::error_code flush_owned_file(std::intptr_t owner, const std::string&) {
  if (::fsync(static_cast<int>(owner)) != 0 && errno != EINVAL) return {errno, std::system_category()};
  return {};
}

std::error_code replace_file_durably(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::system_category()};
  // The new entry is made durable with its folder. A file system that cannot
  // flush a folder says so (EINVAL); the move itself has happened.
  const std::string folder = to.find('/') == std::string::npos ? "." : to.substr(0, std::max<size_t>(to.rfind('/'), 1));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return {};
}

void remove_if_unowned(const std::string& path) noexcept {
  // Not following a link, and not waiting on a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_at(fd, path)) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

void remove_released_file(const std::string& path) noexcept { ::unlink(path.c_str()); }

std::error_code list_folder(const std::string& path, bool follow_link, std::vector<FolderEntry>& entries,
                            FolderIdentity& identity) {
  entries.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return {errno, std::generic_category()};
  struct stat folder {};
  if (::fstat(fd, &folder) != 0) {
    const int error = errno;
    ::close(fd);
    return {error, std::generic_category()};
  }
  identity = {static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino)};
  DIR* dir = ::fdopendir(fd);  // owns fd from here
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return {error, std::generic_category()};
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;  // hidden, and "." and ".."
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {  // file systems that do not say in the listing
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR || type == DT_REG) entries.push_back({entry->d_name, type == DT_DIR});
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  return error != 0 ? std::error_code(error, std::generic_category()) : std::error_code();
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace mivora
