// Folders given to the desktop program or mivora-cli, turned into their videos.
#include "mivora/video_files.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "win32_text.h"
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <random>

#include "support.h"
#include "text.h"

namespace mivora {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Creates empty files (and their folders) under `dir`; '/' in a name is the
// system's separator.
void make_files(const TempDir& dir, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    const fs::path path = path_from_utf8(dir / name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "x";
  }
}

std::vector<std::string> under(const TempDir& dir, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (const auto& name : names) paths.push_back(dir / name);
  return paths;
}

TEST(NaturalOrder, ComparesNumbersByValueAndLettersInAnyCase) {
  struct Case {
    std::string_view before, after;
  };
  const Case cases[] = {
      {"ep2", "ep10"},           {"ep9.mkv", "ep10.mkv"},     {"Ep1", "ep2"},  {"ep1", "EP2"},
      {"a", "B"},                {"clip", "clip1"},           {"7", "007"},    {"007", "8"},
      {"s1e2", "s1e10"},         {"s2e1", "s10e1"},           {"x99", "x100"}, {"IMG_0009", "IMG_0010"},
      {"2024-1-5", "2024-1-12"}, {"99999999999999999999", "100000000000000000000"},
      {"E1", "e1"},  // equal but for case: the bytes decide, the same way every time
  };
  for (const auto& [before, after] : cases) {
    EXPECT_TRUE(natural_less(before, after)) << before << " < " << after;
    EXPECT_FALSE(natural_less(after, before)) << after << " < " << before;
  }
  EXPECT_FALSE(natural_less("ep2", "ep2"));

  // A strict weak order: sorting a shuffled list gives one result.
  std::vector<std::string> names = {"ep10", "ep2", "Ep1", "ep1", "ep01", "EP3", "ep", "ep20a", "ep20", "e", "f1", "F1"};
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return natural_less(a, b); });
  EXPECT_EQ(sorted, (std::vector<std::string>{"e", "ep", "Ep1", "ep1", "ep01", "ep2", "EP3", "ep10", "ep20", "ep20a",
                                               "F1", "f1"}));
  std::mt19937 random(43);
  for (int i = 0; i < 20; ++i) {
    std::shuffle(names.begin(), names.end(), random);
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return natural_less(a, b); });
    EXPECT_EQ(names, sorted);
  }
}

TEST(VideoExtensions, MatchInAnyCaseAndOnlyAsTheLastExtension) {
  for (const char* name : {"a.mp4", "CLIP.MP4", "b.Mkv", "DSC_0001.MOV", "x.webm", "00001.MTS", "c.m2ts", "d.ts",
                           "e.mpeg", "VTS_01_1.VOB", "f.3gp", "g.ogv", "h.m4v", "i.mpg", "j.avi", "k.flv", "l.wmv",
                           "two.dots.mp4"}) {
    EXPECT_TRUE(has_video_extension(name)) << name;
  }
  for (const char* name : {"notes.txt", "a.mp4.txt", "mp4", ".mp4", "a.", "a.mp", "a.mp44", "cover.jpg", "a.srt"}) {
    EXPECT_FALSE(has_video_extension(name)) << name;
  }
  // The Add Files dialog's list comes first, in its order.
  ASSERT_GE(kVideoExtensions.size(), 16u);
  EXPECT_EQ(std::vector<std::string_view>(kVideoExtensions.begin(), kVideoExtensions.begin() + 6),
            (std::vector<std::string_view>{"mp4", "mkv", "avi", "mov", "flv", "wmv"}));
}

TEST(ExpandVideoFiles, FoldersBecomeTheirVideosInPlaceAndInNaturalOrder) {
  TempDir dir;
  make_files(dir, {"series/ep10.mkv", "series/ep2.MKV", "series/Ep1.mp4", "series/notes.txt", "series/cover.jpg",
                   "series/Extras/b-roll 2.mov", "series/Extras/b-roll 10.mov", "series/ep3 part/a.mp4",
                   "series/.hidden.mp4", "series/.trash/ep4.mp4", "series/zz/deep/deeper/last.webm",
                   "single.avi", "other.txt", "empty/readme.txt", "empty/sub/.x.mp4"});
  fs::create_directories(path_from_utf8(dir / "bare"));
  const auto given = under(dir, {"single.avi", "series", "other.txt", "empty", "missing.mp4", "bare"});

  const VideoFiles files = expand_video_files(given);

  // Files given stay as they are, whatever their type, and a missing one too;
  // "ep3 part" sorts after "ep3"'s place, between ep2 and ep10.
  EXPECT_EQ(files.paths, under(dir, {"single.avi", "series/Ep1.mp4", "series/ep2.MKV", "series/ep3 part/a.mp4",
                                     "series/ep10.mkv", "series/Extras/b-roll 2.mov", "series/Extras/b-roll 10.mov",
                                     "series/zz/deep/deeper/last.webm", "other.txt", "missing.mp4"}));
  EXPECT_EQ(files.left_out, 0u);
  EXPECT_EQ(files.empty_folders, under(dir, {"empty", "bare"}));

  // A folder given twice adds its videos twice, as a file given twice does.
  const auto twice = expand_video_files(under(dir, {"series/Extras", "series/Extras"}));
  EXPECT_EQ(twice.paths, under(dir, {"series/Extras/b-roll 2.mov", "series/Extras/b-roll 10.mov",
                                     "series/Extras/b-roll 2.mov", "series/Extras/b-roll 10.mov"}));
  EXPECT_TRUE(twice.empty_folders.empty());
}

TEST(ExpandVideoFiles, KeepsTheFirstFilesUpToTheLimitAndCountsTheRest) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 1; i <= 30; ++i) names.push_back("big/" + std::string(i <= 15 ? "a/" : "b/") + std::to_string(i) + ".mp4");
  make_files(dir, names);
  make_files(dir, {"first.mkv", "small/x.mp4"});

  const VideoFiles files = expand_video_files(under(dir, {"first.mkv", "big", "small", "after.mkv"}), 10);

  std::vector<std::string> expected = {"first.mkv"};
  for (int i = 1; i <= 9; ++i) expected.push_back("big/a/" + std::to_string(i) + ".mp4");
  EXPECT_EQ(files.paths, under(dir, expected));
  // The other 21 of "big", small/x.mp4 and after.mkv; none of them is empty.
  EXPECT_EQ(files.left_out, 23u);
  EXPECT_TRUE(files.empty_folders.empty());

  const VideoFiles exact = expand_video_files(under(dir, {"big"}), 30);
  EXPECT_EQ(exact.paths.size(), 30u);
  EXPECT_EQ(exact.left_out, 0u);
  EXPECT_EQ(expand_video_files(under(dir, {"big"})).paths.size(), 30u);  // the default limit is far off
}

#ifndef _WIN32
TEST(ExpandVideoFiles, NeverFollowsALinkOutOfTheFolderOrRoundALoop) {
  TempDir dir;
  make_files(dir, {"outside/stolen.mp4", "outside/more/also.mp4", "show/ep1.mp4", "show/sub/ep2.mp4",
                   "real/inside.mkv"});
  const auto link = [&](const std::string& target, const std::string& name) {
    fs::create_symlink(path_from_utf8(target), path_from_utf8(dir / name));
  };
  link(dir / "outside", "show/to-outside");               // a folder outside
  link(dir / "outside/stolen.mp4", "show/stolen.mp4");    // a file outside
  link(dir / "show", "show/sub/loop");                    // back up: round in a loop
  link(".", "show/self");                                 // itself
  link(dir / "show/ep1.mp4", "show/again.mp4");           // a file inside, named twice
  link(dir / "nowhere", "show/dangling.mp4");             // broken
  ASSERT_EQ(mkfifo((dir / "show/pipe.mp4").c_str(), 0600), 0);  // would hang whoever reads it
  link(dir / "real", "linked-folder");                    // the given folder is itself a link

  const VideoFiles files = expand_video_files(under(dir, {"show", "linked-folder"}));

  EXPECT_EQ(files.paths, under(dir, {"show/ep1.mp4", "show/sub/ep2.mp4", "linked-folder/inside.mkv"}));
  EXPECT_TRUE(files.empty_folders.empty());
}

TEST(ExpandVideoFiles, AnUnreadableFolderAddsNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  make_files(dir, {"locked/a.mp4", "open/locked/b.mp4", "open/c.mp4"});
  fs::permissions(path_from_utf8(dir / "locked"), fs::perms::none);
  fs::permissions(path_from_utf8(dir / "open/locked"), fs::perms::none);
  const VideoFiles files = expand_video_files(under(dir, {"locked", "open"}));
  fs::permissions(path_from_utf8(dir / "locked"), fs::perms::owner_all);
  fs::permissions(path_from_utf8(dir / "open/locked"), fs::perms::owner_all);
  EXPECT_EQ(files.paths, under(dir, {"open/c.mp4"}));
  EXPECT_EQ(files.empty_folders, under(dir, {"locked"}));
}
#else
TEST(ExpandVideoFiles, PassesOverHiddenEntriesAndJunctions) {
  TempDir dir;
  make_files(dir, {"show/ep1.mp4", "show/secret.mp4", "show/Hidden Folder/ep9.mp4", "show/sub/ep2.mp4",
                   "outside/stolen.mp4", "show/\xc3\xbc" "ber.mkv"});
  for (const char* name : {"show/secret.mp4", "show/Hidden Folder"}) {
    ASSERT_TRUE(SetFileAttributesW(wide_from_utf8(dir / name).c_str(), FILE_ATTRIBUTE_HIDDEN)) << name;
  }
  // A directory symbolic link out of the folder, where the system lets this user make one.
  const bool linked = CreateSymbolicLinkW(wide_from_utf8(dir / "show/to-outside").c_str(),
                                          wide_from_utf8(dir / "outside").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) != 0;

  const VideoFiles files = expand_video_files(under(dir, {"show"}));

  EXPECT_EQ(files.paths, under(dir, {"show/ep1.mp4", "show/sub/ep2.mp4", "show/\xc3\xbc" "ber.mkv"}))
      << (linked ? "with" : "without") << " a link out";
}
#endif

}  // namespace
}  // namespace mivora
