#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace mivora {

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

std::error_code create_new_file(const std::string& path, bool& already_exists) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  already_exists = fd < 0 && errno == EEXIST;
  if (fd < 0) return {errno, std::system_category()};
  ::close(fd);
  return {};
}

}  // namespace mivora
