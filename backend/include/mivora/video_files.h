#pragma once
// Paths that a person dropped on the window or named on the command line,
// turned into the files a batch takes: a file stays as it is, a folder stands
// for the video files inside it and its subfolders. The desktop program and
// mivora-cli both use it, so a folder adds the same files to either.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mivora {

// The extensions (lower case, without the dot) of the files a folder adds:
// those the Add Files dialog offers, then the other common video containers.
// A name matches in any letter case ("CLIP.MP4", "a.Mts").
extern const std::span<const std::string_view> kVideoExtensions;

// Whether a file named `name` has one of kVideoExtensions.
bool has_video_extension(std::string_view name);

// Natural name order, as file managers sort: runs of digits compare by their
// value ("ep2" before "ep10", "7" before "007" only as a tie-break), the rest
// without regard to ASCII letter case; names equal under both rules fall back
// to their bytes, so the order is total.
bool natural_less(std::string_view a, std::string_view b);

// At most this many files come out of one call; the rest are counted.
inline constexpr std::size_t kMaxVideoFiles = 10'000;

struct VideoFiles {
  std::vector<std::string> paths;          // the files, in order, at most the limit
  std::size_t left_out = 0;                // further videos past the limit, not in `paths`
  std::vector<std::string> empty_folders;  // given folders that held no video (or could not be read)
};

// Expands `paths` (UTF-8 on Windows; the file system's bytes elsewhere), in
// their order:
// - a path that is not a folder (a file, or nothing at all) stays as it is;
// - a folder is replaced, in its place, by the files with a video extension
//   inside it and in its subfolders, each folder's entries in natural name
//   order with a subfolder's files where its name sorts. Hidden entries are
//   passed over (names starting with '.', on Windows also the hidden
//   attribute), and so are links inside the folder (symbolic links; on
//   Windows also junctions and other reparse points that stand for another
//   name): the walk never leaves the folder and cannot go round in a loop,
//   and a folder reached twice (a bind mount of one of its parents) is
//   listed once. A given folder that is itself a link is followed: the
//   person chose it. An unreadable subfolder is passed over.
// Only the first `limit` files are kept; the videos beyond are counted in
// `left_out` (the walk goes on to count them). Never throws for a file
// system error.
VideoFiles expand_video_files(const std::vector<std::string>& paths, std::size_t limit = kMaxVideoFiles);

}  // namespace mivora
