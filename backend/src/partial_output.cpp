#include "mivora/partial_output.h"

#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "platform.h"
#include "text.h"

namespace mivora {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".mivora-";
constexpr std::string_view kSuffix = ".part.mp4";
constexpr size_t kTagDigits = 8;

// The partial outputs of the conversions under way, with the native handle
// that marks each as owned. Guarded by g_live_mutex.
struct LiveEntry {
  std::string path;
  std::intptr_t owner;
};
std::mutex g_live_mutex;
std::map<std::uint64_t, LiveEntry> g_live;
std::uint64_t g_next_id = 1;

std::uint32_t random_tag() {
  thread_local std::mt19937 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937(seed);
  }();
  return static_cast<std::uint32_t>(engine());
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_partial_output_name(std::string_view name) {
  if (name.size() != kPrefix.size() + kTagDigits + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(kPrefix.size() + kTagDigits) != kSuffix) return false;
  for (const char c : name.substr(kPrefix.size(), kTagDigits)) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

std::string partial_output_path(std::string_view output_path, std::uint32_t tag, PathStyle style) {
  size_t folder_end = output_path.find_last_of(style == PathStyle::windows ? "\\/" : "/");
  folder_end = folder_end == std::string_view::npos ? 0 : folder_end + 1;
  // "D:name.mp4": the folder is the drive's current one.
  if (folder_end == 0 && style == PathStyle::windows && output_path.size() >= 2 && output_path[1] == ':') {
    folder_end = 2;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string path(output_path.substr(0, folder_end));
  path += kPrefix;
  for (int shift = 28; shift >= 0; shift -= 4) path += kDigits[(tag >> shift) & 0xf];
  path += kSuffix;
  return path;
}

std::optional<PartialOutput> PartialOutput::reserve(const std::string& output_path, std::error_code& ec) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = partial_output_path(output_path, random_tag());
    std::intptr_t owner = 0;
    bool taken = false;
    ec = create_owned_file(candidate, owner, taken);
    if (taken) continue;  // a name in use: try another
    if (ec) return std::nullopt;
    std::lock_guard lock(g_live_mutex);
    const std::uint64_t id = g_next_id++;
    g_live.emplace(id, LiveEntry{candidate, owner});
    return PartialOutput(candidate, id);
  }
  ec = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

PartialOutput::PartialOutput(PartialOutput&& other) noexcept
    : path_(std::move(other.path_)), id_(std::exchange(other.id_, 0)) {}

// Leaves the registry; false when the file is no longer ours (an ending
// program removed it).
static bool release(std::uint64_t id) {
  std::lock_guard lock(g_live_mutex);
  const auto it = g_live.find(id);
  if (it == g_live.end()) return false;
  release_owned_file(it->second.owner);
  g_live.erase(it);
  return true;
}

std::error_code PartialOutput::commit(const std::string& output_path) {
  if (id_ == 0) return std::make_error_code(std::errc::no_such_file_or_directory);
  // The data reaches the disk before the name does: after a power cut the
  // output is either the old file or the whole new one, never an empty one.
  std::error_code ec;
  {
    // Under the lock: a program that ends at once may release the mark.
    std::lock_guard lock(g_live_mutex);
    const auto it = g_live.find(id_);
    if (it == g_live.end()) return std::make_error_code(std::errc::no_such_file_or_directory);
    ec = flush_owned_file(it->second.owner, path_);
  }
  if (ec) {
    discard();
    return ec;
  }
#ifdef _WIN32
  // Windows refuses to move a file that is held open: the mark ends first.
  if (!release(std::exchange(id_, 0))) return std::make_error_code(std::errc::no_such_file_or_directory);
  ec = replace_file_durably(path_, output_path);
  if (ec) remove_released_file(path_);
#else
  // Renamed while still marked, so no clean-up can come between.
  ec = replace_file_durably(path_, output_path);
  if (ec) {
    discard();
  } else {
    release(std::exchange(id_, 0));
  }
#endif
  return ec;
}

void PartialOutput::discard() noexcept {
  if (id_ == 0) return;
  if (release(std::exchange(id_, 0))) remove_released_file(path_);
}

void remove_stale_partial_outputs(const std::string& folder) noexcept {
  try {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    for (const auto& name : entry_names(dir)) {
      if (!is_partial_output_name(name)) continue;
      remove_if_unowned(utf8_from_path(path_from_utf8(dir) / path_from_utf8(name)));
    }
  } catch (...) {
    // Out of memory while listing: the leftovers wait for another batch.
  }
}

void remove_live_partial_outputs() noexcept {
  std::lock_guard lock(g_live_mutex);
  for (auto& [id, entry] : g_live) {
    release_owned_file(entry.owner);
    remove_released_file(entry.path);
  }
  g_live.clear();
}

}  // namespace mivora
