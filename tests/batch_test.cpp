#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "batch_internal.h"
#include "mivora/batch.h"
#include "mivora/commands.h"
#include "mivora/encoder.h"
#include "mivora/partial_output.h"
#include "mivora/probe.h"
#include "support.h"

namespace mivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Event;
using testing::Recorder;
using testing::TempDir;

TEST(OutputPathFor, WindowsStyle) {
  const struct {
    const char* dir;
    const char* input;
    const char* prefix;
    const char* expected;
  } cases[] = {
      {"E:\\out", "D:\\clips\\holiday.trip.avi", "PS3_", "E:\\out\\PS3_holiday.trip.mp4"},
      {"E:\\out\\", "D:\\clips\\holiday.trip.avi", "PS3_", "E:\\out\\PS3_holiday.trip.mp4"},
      {"E:/out/", "D:/clips/holiday.avi", "PSP_", "E:/out/PSP_holiday.mp4"},
      {"D:", "D:\\clips\\movie.mkv", "PSP_", "D:PSP_movie.mp4"},
      {"", "movie.mkv", "PSP_", "PSP_movie.mp4"},
      {"E:\\out", "D:\\clips\\.hidden", "PSP_", "E:\\out\\PSP_.hidden.mp4"},
      {"E:\\out", "D:\\clips\\movie", "PSP_", "E:\\out\\PSP_movie.mp4"},
      {"E:\\out", "D:\\clips\\movie.", "PSP_", "E:\\out\\PSP_movie.mp4"},
      {"E:\\out", "C:\\", "PSP_", "E:\\out\\PSP_output.mp4"},
      {"E:\\out", "D:\\clips\\..", "PSP_", "E:\\out\\PSP_output.mp4"},
      {"E:\\out", "D:\\clips\\sub\\", "VITA_", "E:\\out\\VITA_sub.mp4"},
      {"E:\\out", "D:\\clips\\a.tar.gz", "PSP_", "E:\\out\\PSP_a.tar.mp4"},
      {"E:\\out", "\\\\server\\share\\show.mkv", "PSP_", "E:\\out\\PSP_show.mp4"},
      {"E:\\out", "\\\\server\\share\\", "PSP_", "E:\\out\\PSP_output.mp4"},
      {"E:\\out", "D:\\clips\\a\"b*c<d>e?f|g:h.mkv", "PSP_", "E:\\out\\PSP_a_b_c_d_e_f_g_h.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_path_for(c.dir, c.input, c.prefix, PathStyle::windows), c.expected) << c.input;
  }
}

TEST(OutputPathFor, PosixStyle) {
  const struct {
    const char* dir;
    const char* input;
    const char* expected;
  } cases[] = {
      {"/out", "/clips/holiday.trip.avi", "/out/PSP_holiday.trip.mp4"},
      {"/out/", "/clips/holiday.avi", "/out/PSP_holiday.mp4"},
      {"out", "clip.mkv", "out/PSP_clip.mp4"},
      {"/out", "/clips/.hidden", "/out/PSP_.hidden.mp4"},
      {"/out", "/clips/dir/", "/out/PSP_dir.mp4"},
      {"/out", "/clips/dir/.", "/out/PSP_dir.mp4"},
      {"/out", "/", "/out/PSP_output.mp4"},
      {"/out", "/clips/..", "/out/PSP_output.mp4"},
      {"/out", "/clips/back\\slash:colon.mkv", "/out/PSP_back_slash_colon.mp4"},
      {"/out", "/clips/tab\there.mkv", "/out/PSP_tab\there.mp4"},  // control characters stay
      {"/out", "/clips/C:", "/out/PSP_C_.mp4"},
      {"out\\", "clip.mkv", "out\\/PSP_clip.mp4"},  // a backslash is a plain character here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_path_for(c.dir, c.input, "PSP_", PathStyle::posix), c.expected) << c.input;
  }
}

TEST(LocateEncoder, SearchOrder) {
  TempDir dir;
  const fs::path root = dir.path();
  const fs::path exe = root / "a/b/c/d/e/f/g/mivora";
  fs::create_directories(exe.parent_path());
  fs::create_directories(root / "res");
  const std::string name(kEncoderName);
  const auto program = [&](const std::string& relative) {
    fs::permissions(dir.write(relative, "#!/bin/sh\n"), fs::perms::owner_all);
  };

  // Nothing anywhere: the bare name, for the system's program search.
  EXPECT_EQ(detail::locate_encoder_from(exe, root / "res"), name);
  // Six directories upward from the executable's: g, f, e, d, c, b, but not a.
  program("a/" + name);
  EXPECT_EQ(detail::locate_encoder_from(exe, root / "res"), name);
  program("a/b/" + name);
  EXPECT_EQ(detail::locate_encoder_from(exe, root / "res"), (root / "a/b" / name).string());
  program("a/b/c/d/e/f/g/" + name);
  EXPECT_EQ(detail::locate_encoder_from(exe, root / "res"), (root / "a/b/c/d/e/f/g" / name).string());
  // The resource directory comes first; either may be unknown.
  program("res/" + name);
  EXPECT_EQ(detail::locate_encoder_from(exe, root / "res"), (root / "res" / name).string());
  EXPECT_EQ(detail::locate_encoder_from(std::nullopt, root / "res"), (root / "res" / name).string());
  EXPECT_EQ(detail::locate_encoder_from(exe, std::nullopt), (root / "a/b/c/d/e/f/g" / name).string());
  // A directory near the root stops the walk at the root.
  EXPECT_EQ(detail::locate_encoder_from(fs::path("/mivora"), std::nullopt), name);
}

// Only a program file counts: a folder named like the encoder (a source
// checkout) or a file that cannot be run is passed over.
TEST(LocateEncoder, SkipsEntriesThatAreNoProgram) {
  TempDir dir;
  const fs::path exe = dir.path() / "a/b/mivora";
  const std::string name(kEncoderName);
  fs::create_directories(dir.path() / "a/b" / name);          // a folder
#ifndef _WIN32
  dir.write("a/" + name, "not a program");                      // not executable (Windows has no such mark)
#endif
  fs::permissions(dir.write(name, "#!/bin/sh\n"), fs::perms::owner_all);
  EXPECT_EQ(detail::locate_encoder_from(exe, dir.path() / "a/b"), (dir.path() / name).string());
}

class Batch : public ::testing::Test {
 protected:
  void run(std::vector<std::string> files, const std::string& output_dir, const std::string& target = "PSP") {
    detail::run_batch_with_encoder(BatchJob{std::move(files), output_dir, preset_for_target(target), state,
                                            recorder.sink()},
                                   testing::fake_encoder());
  }
  std::string ok_clip(const std::string& name) {
    return dir.write(name, "[probe]\nerr   Duration: 00:00:01.00, x\n[convert]\nout progress=end\ntouch-output\n");
  }
  static Event log(const std::string& line) { return {"log", nlohmann::json(line).dump()}; }
  static Event started(const std::string& path) { return {"file_started", nlohmann::json(path).dump()}; }
  static Event progress(const std::string& path, const std::string& percent) {
    return {"progress", R"({"input_path":)" + nlohmann::json(path).dump() + R"(,"percent":)" + percent + "}"};
  }
  static Event done(const std::string& path, const std::optional<std::string>& output, const std::string& status,
                    const std::string& reason = {}) {
    return {"file_done", R"({"input_path":)" + nlohmann::json(path).dump() + R"(,"output_path":)" +
                             (output ? nlohmann::json(*output).dump() : "null") + R"(,"status":")" + status + "\"" +
                             (reason.empty() ? "" : R"(,"reason":)" + nlohmann::json(reason).dump()) + "}"};
  }

  TempDir dir;
  Recorder recorder;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

// Three entries, the second missing: the whole event sequence, byte for byte.
TEST_F(Batch, EventSequenceWithAMissingFile) {
  const auto a = ok_clip("a.mkv");
  const auto missing = dir / "missing.mkv";
  const auto c = ok_clip("c.mkv");
  const auto out = dir / "out";
  run({a, missing, c}, out, "PS Vita");
  const std::vector<Event> expected{
      log("Target preset: 960x544 (VITA_)"),
      started(a),
      log("[1/3] Converting: a.mkv"),
      log("    Duration: 1.0s"),
      progress(a, "100.0"),
      done(a, dir / "out/VITA_a.mp4", "success"),
      log("[2/3] [SKIP] Missing: " + missing),
      done(missing, std::nullopt, "failed", "File missing"),
      started(c),
      log("[3/3] Converting: c.mkv"),
      log("    Duration: 1.0s"),
      progress(c, "100.0"),
      done(c, dir / "out/VITA_c.mp4", "success"),
      log("--- All Done! ---"),
      {"batch_done", "null"},
  };
  EXPECT_EQ(recorder.events(), expected);
  EXPECT_TRUE(fs::exists(dir / "out/VITA_a.mp4"));
}

TEST_F(Batch, EmptyListStillCreatesTheFolder) {
  const auto out = dir / "new/nested/out";
  run({}, out);
  EXPECT_EQ(recorder.events(),
            (std::vector<Event>{log("Target preset: 480x272 (PSP_)"), log("--- All Done! ---"), {"batch_done", "null"}}));
  EXPECT_TRUE(fs::is_directory(out));
}

// An empty folder text is the current folder.
TEST_F(Batch, EmptyFolderTextIsTheCurrentFolder) {
  const auto clip = ok_clip("clip.mkv");
  fs::create_directories(dir / "here");
  // Back to the test program's folder afterwards: later tests run in it.
  struct Restore {
    fs::path previous = fs::current_path();
    ~Restore() { fs::current_path(previous); }
  } restore;
  fs::current_path(dir / "here");
  run({clip}, "");
  EXPECT_EQ(recorder.named("file_done").at(0), done(clip, "PSP_clip.mp4", "success"));
  EXPECT_TRUE(fs::exists(dir / "here/PSP_clip.mp4"));
}

// The next file's duration is probed while the current one converts: here the
// first conversion can only finish once the second file's probe has run.
TEST_F(Batch, NextFileIsProbedDuringTheCurrentConversion) {
  const auto marker = dir / "second-probed";
  const auto first = dir.write("first.mkv", "[convert]\nwait-file " + marker + "\nout progress=end\n");
  const auto second = dir.write("second.mkv", "[probe]\nargs-to " + marker + "\nerr Duration: 00:00:02.00,\n"
                                              "[convert]\nout progress=end\n");
  run({first, second}, dir / "out");
  const auto done_events = recorder.named("file_done");
  ASSERT_EQ(done_events.size(), 2u);
  EXPECT_EQ(done_events[0], done(first, dir / "out/PSP_first.mp4", "success"));
  // Its duration line still comes in its own turn, after its converting line.
  const auto logs = recorder.logs();
  const auto converting = std::find(logs.begin(), logs.end(), "[2/2] Converting: second.mkv");
  ASSERT_NE(converting, logs.end());
  ASSERT_NE(converting + 1, logs.end());
  EXPECT_EQ(*(converting + 1), "    Duration: 2.0s");
}

// A file removed while it is probed ahead is not waited for: its probe is
// abandoned long before the probe's own time limit.
TEST_F(Batch, RemovedFileIsNotProbedInVain) {
  const auto first = dir.write("first.mkv", "[convert]\nout progress=end\nsleep 200\n");
  const auto stuck = dir.write("stuck.mkv", "[probe]\nhang\n");
  std::thread remover([&] {
    ASSERT_TRUE(recorder.wait_for("file_started"));
    remove_from_queue(*state, stuck);
  });
  const auto start = std::chrono::steady_clock::now();
  run({first, stuck}, dir / "out");
  remover.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kProbeTimeout / 2);
  EXPECT_EQ(recorder.named("file_done").at(1), done(stuck, std::nullopt, "canceled"));
}

TEST_F(Batch, FolderErrorEndsTheBatch) {
  const auto blocker = dir.write("file", "");
  run({ok_clip("a.mkv")}, blocker + "/out");
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], log("Target preset: 480x272 (PSP_)"));
  const auto line = events[1].json().get<std::string>();
  EXPECT_EQ(line.rfind("[ERROR] Failed to create output folder: ", 0), 0u);
  // The system's text and its number, as the start error line has them.
  EXPECT_TRUE(std::regex_search(line, std::regex(": .+ \\(os error [0-9]+\\)$"))) << line;
  EXPECT_EQ(events[2], (Event{"batch_done", "null"}));
}

TEST_F(Batch, EncoderFailureIsReportedPerFileAndTheBatchGoesOn) {
  const auto bad = dir.write("bad.mkv", "[convert]\nerr Something went wrong\nexit 1\n");
  const auto good = ok_clip("good.mkv");
  run({bad, good}, dir / "out");
  const auto done_events = recorder.named("file_done");
  ASSERT_EQ(done_events.size(), 2u);
  EXPECT_EQ(done_events[0], done(bad, dir / "out/PSP_bad.mp4", "failed", "Encoder failed (exit 1)"));
  EXPECT_EQ(done_events[1], done(good, dir / "out/PSP_good.mp4", "success"));
  const auto logs = recorder.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Something went wrong"), logs.end());
}

// Removed before the worker reaches it: one file_done "canceled", no
// file_started, and the numbering of later entries unchanged.
TEST_F(Batch, RemovedEntriesAreSkipped) {
  const auto slow = dir.write("slow.mkv", "[convert]\nout progress=end\nsleep 300\n");
  const auto removed = ok_clip("removed.mkv");
  const auto last = ok_clip("last.mkv");
  std::thread remover([&] {
    ASSERT_TRUE(recorder.wait_for("file_started"));
    remove_from_queue(*state, removed);
  });
  run({slow, removed, last, removed}, dir / "out");
  remover.join();
  const auto events = recorder.events();
  const auto done_events = recorder.named("file_done");
  ASSERT_EQ(done_events.size(), 4u);
  EXPECT_EQ(done_events[1], done(removed, std::nullopt, "canceled"));
  EXPECT_EQ(done_events[3], done(removed, std::nullopt, "canceled"));
  EXPECT_EQ(recorder.named("file_started").size(), 2u);
  const auto logs = recorder.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "[3/4] Converting: last.mkv"), logs.end());
}

// A path listed twice and removed while its first entry converts: the first
// ends normally, the second is skipped.
TEST_F(Batch, RemovingTheRunningFileSkipsOnlyItsLaterEntries) {
  const auto clip = dir.write("clip.mkv", "[convert]\nout progress=end\nsleep 300\ntouch-output\n");
  std::thread remover([&] {
    ASSERT_TRUE(recorder.wait_for("progress"));
    remove_from_queue(*state, clip);
  });
  run({clip, clip}, dir / "out");
  remover.join();
  const auto done_events = recorder.named("file_done");
  ASSERT_EQ(done_events.size(), 2u);
  EXPECT_EQ(done_events[0], done(clip, dir / "out/PSP_clip.mp4", "success"));
  EXPECT_EQ(done_events[1], done(clip, std::nullopt, "canceled"));
}

// Removing a file whose turn has begun never stops it, also while its length
// is still being probed (by its own turn, or ahead during the previous file);
// its later entries are skipped.
TEST_F(Batch, RemovingTheFileBeingProbedDoesNotStopIt) {
  const auto quick = ok_clip("quick.mkv");
  const auto clip = dir.write("clip.mkv", "[probe]\nsleep 1000\nerr Duration: 00:00:04.00,\n"
                                          "[convert]\nout progress=end\ntouch-output\n");
  const std::vector<std::vector<std::string>> batches = {{clip, clip}, {quick, clip, clip}};
  for (const auto& files : batches) {
    Recorder local;
    auto sink = local.sink();
    std::thread remover;
    const auto watch = [&](std::string_view name, std::string_view payload) {
      sink(name, payload);
      if (name == "file_started" && payload == nlohmann::json(clip).dump() && !remover.joinable()) {
        remover = std::thread([&] {
          std::this_thread::sleep_for(200ms);
          remove_from_queue(*state, clip);
        });
      }
    };
    detail::run_batch_with_encoder(BatchJob{files, dir / "out", preset_for_target("PSP"), state, watch},
                                   testing::fake_encoder());
    remover.join();
    const auto done_events = local.named("file_done");
    ASSERT_EQ(done_events.size(), files.size());
    EXPECT_EQ(done_events[files.size() - 2], done(clip, dir / "out/PSP_clip.mp4", "success")) << files.size();
    EXPECT_EQ(done_events.back(), done(clip, std::nullopt, "canceled")) << files.size();
    // Its length was still found.
    const auto logs = local.logs();
    const auto converting =
        std::find(logs.begin(), logs.end(), "[" + std::to_string(files.size() - 1) + "/" +
                                                std::to_string(files.size()) + "] Converting: clip.mkv");
    ASSERT_NE(converting, logs.end());
    ASSERT_NE(converting + 1, logs.end());
    EXPECT_EQ(*(converting + 1), "    Duration: 4.0s") << files.size();
  }
}

TEST_F(Batch, RemovalsFromBeforeTheBatchDoNotCount) {
  const auto clip = ok_clip("clip.mkv");
  remove_from_queue(*state, clip);
  run({clip}, dir / "out");
  EXPECT_EQ(recorder.named("file_done").at(0), done(clip, dir / "out/PSP_clip.mp4", "success"));
}

TEST_F(Batch, CancelEndsTheCurrentFileOnly) {
  const auto hanging = dir.write("hang.mkv", "[convert]\nout progress=end\nhang\n");
  const auto next = ok_clip("next.mkv");
  std::thread canceller([&] {
    ASSERT_TRUE(recorder.wait_for("progress"));
    cancel_current(*state);
  });
  run({hanging, next}, dir / "out");
  canceller.join();
  const auto events = recorder.events();
  const auto first_done = std::find(events.begin(), events.end(), done(hanging, dir / "out/PSP_hang.mp4", "canceled"));
  ASSERT_NE(first_done, events.end());
  ASSERT_NE(first_done + 1, events.end());
  EXPECT_EQ(*(first_done + 1), log("[INFO] Canceled current file."));
  EXPECT_EQ(recorder.named("file_done").at(1), done(next, dir / "out/PSP_next.mp4", "success"));
}

// A cancel before the batch or between two files is cleared when the next
// file's turn begins.
TEST_F(Batch, CancelBetweenFilesHasNoEffect) {
  const auto a = ok_clip("a.mkv");
  const auto b = ok_clip("b.mkv");
  cancel_current(*state);
  auto sink = recorder.sink();
  auto state_ref = state;
  detail::run_batch_with_encoder(
      BatchJob{{a, b}, dir / "out", preset_for_target("PSP"), state,
               [&](std::string_view name, std::string_view payload) {
                 sink(name, payload);
                 if (name == "file_done") cancel_current(*state_ref);  // between a and b
               }},
      testing::fake_encoder());
  const auto done_events = recorder.named("file_done");
  ASSERT_EQ(done_events.size(), 2u);
  EXPECT_EQ(done_events[0], done(a, dir / "out/PSP_a.mp4", "success"));
  EXPECT_EQ(done_events[1], done(b, dir / "out/PSP_b.mp4", "success"));
}

// A sink that throws never stops the batch.
TEST_F(Batch, FailingSinkIsIgnored) {
  const auto clip = ok_clip("clip.mkv");
  int calls = 0;
  detail::run_batch_with_encoder(BatchJob{{clip}, dir / "out", preset_for_target("PSP"), state,
                                          [&](std::string_view, std::string_view) {
                                            ++calls;
                                            throw std::runtime_error("window closing");
                                          }},
                                 testing::fake_encoder());
  EXPECT_EQ(calls, 8);  // target, started, converting, duration, progress, done, all done, batch_done
  EXPECT_TRUE(fs::exists(dir / "out/PSP_clip.mp4"));
}

// A batch removes what a killed Mivora left in its output folder: files of
// the partial output form that nobody owns, and nothing else.
TEST_F(Batch, LeftoverPartialOutputsAreRemovedWhenTheBatchBegins) {
  const fs::path out = dir.path() / "out";
  fs::create_directories(out / ".mivora-0000000d.part.mp4");  // a folder
  const std::vector<std::string> kept = {
      ".mivora-0000000d.part.mp4",   // the folder
      ".mivora-1234567.part.mp4",    // seven digits
      ".mivora-123456789.part.mp4",  // nine
      ".mivora-1234567G.part.mp4",   // not hexadecimal
      ".mivora-ABCDEF12.part.mp4",   // upper case
      ".mivora-12345678.part.mp4.bak",
      "x.mivora-12345678.part.mp4",
      ".mivora-12345678.mp4",
      "PSP_clip.part-1a2b3c.mp4",
      "PSP_clip.mp4",
  };
  for (const auto& name : kept) {
    if (!fs::exists(out / name)) std::ofstream(out / name) << "someone's";
  }
  std::ofstream(out / ".mivora-0123abcd.part.mp4") << "left over";
  std::ofstream(out / ".mivora-ffffffff.part.mp4") << "left over";
  // One that a conversion under way owns (here, in this very process).
  std::error_code ec;
  auto live = PartialOutput::reserve(utf8_from_path(out / "PSP_live.mp4"), ec);
  ASSERT_TRUE(live) << ec.message();

  run({}, utf8_from_path(out));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) left.push_back(utf8_from_path(e.path().filename()));
  std::vector<std::string> expected = kept;
  expected.push_back(utf8_from_path(fs::path(path_from_utf8(live->path())).filename()));
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST(PartialOutputName, ShortAndBesideTheOutput) {
  const struct {
    const char* output;
    PathStyle style;
    const char* expected;
  } cases[] = {
      {"/out/PSP_clip.mp4", PathStyle::posix, "/out/.mivora-0123abcd.part.mp4"},
      {"PSP_clip.mp4", PathStyle::posix, ".mivora-0123abcd.part.mp4"},
      {"/out\\x/PSP_a\\b.mp4", PathStyle::posix, "/out\\x/.mivora-0123abcd.part.mp4"},
      {"E:\\out\\PSP_clip.mp4", PathStyle::windows, "E:\\out\\.mivora-0123abcd.part.mp4"},
      {"E:/out/PSP_clip.mp4", PathStyle::windows, "E:/out/.mivora-0123abcd.part.mp4"},
      {"D:PSP_clip.mp4", PathStyle::windows, "D:.mivora-0123abcd.part.mp4"},
  };
  for (const auto& c : cases) {
    const std::string path = partial_output_path(c.output, 0x0123abcd, c.style);
    EXPECT_EQ(path, c.expected) << c.output;
    EXPECT_TRUE(is_partial_output_name(last_component(path, c.style))) << path;
  }
  // However long the stem: a 240-letter one, whose output a Windows folder
  // such as C:\o still holds within its 260-character path limit.
  const std::string output = "C:\\o\\PSP_" + std::string(240, 'L') + ".mp4";
  ASSERT_LT(output.size(), 260u);
  EXPECT_EQ(partial_output_path(output, 0xffffffff, PathStyle::windows), "C:\\o\\.mivora-ffffffff.part.mp4");
}

// A name that ffmpeg alone can write is written by a batch too.
TEST_F(Batch, LongNameThatTheEncoderCanWrite) {
  const auto clip = dir.write(std::string(240, 'L') + ".mkv", "[convert]\ntouch-output\nout progress=end\n");
  const auto out = dir / "out";
  run({clip}, out);
  const std::string output = out + (kNativePathStyle == PathStyle::windows ? "\\" : "/") + "PSP_" +
                             std::string(240, 'L') + ".mp4";
  EXPECT_EQ(recorder.named("file_done").at(0), done(clip, output, "success"));
  EXPECT_TRUE(fs::exists(path_from_utf8(output)));
}

TEST_F(Batch, FolderIsHandedToTheEncoder) {
  fs::create_directories(dir / "folder.d");
  run({dir / "folder.d"}, dir / "out");
  // The fake encoder cannot read a folder as its script and fails, as a real
  // one would; a folder is no video, whatever the encoder said of it.
  EXPECT_EQ(recorder.named("file_done").at(0),
            done(dir / "folder.d", dir / "out/PSP_folder.mp4", "failed", "Not a video Mivora can read"));
}

}  // namespace
}  // namespace mivora
