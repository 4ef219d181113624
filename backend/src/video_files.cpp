#include "mivora/video_files.h"

#include <algorithm>
#include <array>
#include <set>

#include "platform.h"

namespace mivora {

namespace {

// The Add Files dialog's six first, then the other containers people keep
// video in: web and phone formats, camcorders' and discs' streams, older
// Windows and RealMedia files.
constexpr std::array<std::string_view, 29> kExtensions = {
    "mp4", "mkv", "avi",  "mov", "flv", "wmv",  "webm", "m4v", "mts", "m2ts", "ts", "mpg", "mpeg", "mpe", "m2v",
    "vob", "3gp", "3g2",  "ogv", "ogm", "asf",  "divx", "f4v", "mxf", "dv",   "rm", "rmvb", "mod", "tod",
};

constexpr char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// <0, 0 or >0 as `a` sorts before, with or after `b` in natural order, before
// the tie-break on bytes.
int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  int zeros_tie = 0;  // fewer leading zeros first, if nothing else differs
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const std::size_t a_start = i, b_start = j;
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      const std::size_t a_value = i, b_value = j;
      while (i < a.size() && is_digit(a[i])) ++i;
      while (j < b.size() && is_digit(b[j])) ++j;
      // Without leading zeros, the longer run is the larger number.
      if (i - a_value != j - b_value) return i - a_value < j - b_value ? -1 : 1;
      if (const int order = a.substr(a_value, i - a_value).compare(b.substr(b_value, j - b_value)); order != 0) {
        return order;
      }
      if (zeros_tie == 0 && a_value - a_start != b_value - b_start) zeros_tie = a_value - a_start < b_value - b_start ? -1 : 1;
      continue;
    }
    const char x = fold(a[i]), y = fold(b[j]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;  // a prefix comes first
  return zeros_tie;
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string path = folder;
  const bool ends_in_separator =
      !path.empty() && (path.back() == kPathSeparator || (kPathSeparator == '\\' && path.back() == '/'));
  if (!ends_in_separator) path += kPathSeparator;
  path += name;
  return path;
}

struct Walk {
  std::size_t limit;
  VideoFiles& out;
  std::set<FolderIdentity> listed;  // under the given folder being walked

  void add(std::string path) {
    if (out.paths.size() < limit) {
      out.paths.push_back(std::move(path));
    } else {
      ++out.left_out;
    }
  }

  // The videos in `folder` and below, in natural order.
  void folder(const std::string& path, bool follow_link) {
    FolderIdentity identity;
    std::vector<FolderEntry> entries;
    if (list_folder(path, follow_link, entries, identity)) return;  // unreadable: passed over
    if (identity != FolderIdentity{} && !listed.insert(identity).second) return;  // seen before
    // Past the limit only the count matters, not the order.
    if (out.paths.size() < limit) {
      std::sort(entries.begin(), entries.end(),
                [](const FolderEntry& a, const FolderEntry& b) { return natural_less(a.name, b.name); });
    }
    for (const auto& entry : entries) {
      if (entry.is_folder) {
        folder(joined(path, entry.name), false);
      } else if (has_video_extension(entry.name)) {
        add(joined(path, entry.name));
      }
    }
  }
};

}  // namespace

const std::span<const std::string_view> kVideoExtensions{kExtensions};

bool has_video_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // no extension, or a hidden name's only dot
  const std::string_view extension = name.substr(dot + 1);
  return std::any_of(kExtensions.begin(), kExtensions.end(), [&](std::string_view known) {
    return known.size() == extension.size() &&
           std::equal(known.begin(), known.end(), extension.begin(), [](char k, char e) { return k == fold(e); });
  });
}

bool natural_less(std::string_view a, std::string_view b) {
  const int order = natural_compare(a, b);
  return order != 0 ? order < 0 : a < b;
}

VideoFiles expand_video_files(const std::vector<std::string>& paths, std::size_t limit) {
  VideoFiles out;
  Walk walk{limit, out, {}};
  for (const auto& path : paths) {
    if (!is_folder(path)) {
      walk.add(path);
      continue;
    }
    const std::size_t before = out.paths.size() + out.left_out;
    walk.listed.clear();  // a folder given twice adds its files twice, as a file given twice does
    walk.folder(path, true);
    if (out.paths.size() + out.left_out == before) out.empty_folders.push_back(path);
  }
  return out;
}

}  // namespace mivora
