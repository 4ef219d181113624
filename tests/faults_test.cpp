// Faults a real desktop meets: an encoder killed from outside, a full disk, an
// encoder that misbehaves with its output, the output folder taken away.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <thread>

#include "batch_internal.h"
#include "mivora/commands.h"
#include "mivora/encoder.h"
#include "mivora/process.h"
#include "support.h"

namespace mivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Recorder;
using testing::TempDir;

class Faults : public ::testing::Test {
 protected:
  void run(std::vector<std::string> files, EventSink sink) {
    detail::run_batch_with_encoder(BatchJob{std::move(files), out, preset_for_target("PSP"), state, std::move(sink)},
                                   testing::fake_encoder());
  }
  void run(std::vector<std::string> files) { run(std::move(files), recorder.sink()); }

  std::vector<std::string> statuses() const {
    std::vector<std::string> out_statuses;
    for (const auto& e : recorder.named("file_done")) out_statuses.push_back(e.json().at("status"));
    return out_statuses;
  }

  bool has_log(const std::string& line) const {
    const auto logs = recorder.logs();
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  std::string ok_clip(const std::string& name) {
    return dir.write(name, "[convert]\ntouch-output\nout progress=end\n");
  }

  TempDir dir;
  std::string out = dir / "out";
  Recorder recorder;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

// Killed mid-file (as the out-of-memory killer does): the file fails with what
// the encoder said last, and the batch goes on.
TEST_F(Faults, EncoderKilledBySignal) {
  const auto killed = dir.write("killed.mkv", "[convert]\nout out_time_ms=1\nerr Cannot allocate memory\nsignal-self 9\n");
  run({killed, ok_clip("next.mkv")});
  EXPECT_EQ(statuses(), (std::vector<std::string>{"failed", "success"}));
  EXPECT_TRUE(has_log("Cannot allocate memory"));
  EXPECT_FALSE(fs::exists(out + "/PSP_killed.mp4"));
}

#ifndef _WIN32
// The disk fills up while a file is written (a file-size limit stands in for
// it; Windows has none): the file fails, no partial output is left, the next
// file runs.
TEST_F(Faults, DiskFull) {
  const auto big = dir.write("big.mkv", "[convert]\nfill-output 4000000\nout progress=end\n");
  const auto small = ok_clip("small.mkv");
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  limited.rlim_cur = 1 << 20;  // children inherit it
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  run({big, small});
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"failed", "success"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"PSP_small.mp4"});
}
#endif

// Encoders that misbehave with their output: one closes it and goes on, one
// writes without end and never a line end. A cancel still ends each at once,
// and the endless line takes no unbounded memory.
TEST_F(Faults, CancelEndsMisbehavingEncoders) {
  const char* scripts[] = {
      "[convert]\nout progress=end\nclose-out\nhang\n",
      "[convert]\nout progress=end\nflood-out-raw 300000000\nhang\n",
  };
  for (const char* script : scripts) {
    Recorder local;
    const auto clip = dir.write("clip.mkv", script);
    state->cancel_requested = false;
    std::thread canceller([&] {
      ASSERT_TRUE(local.wait_for("progress"));
      std::this_thread::sleep_for(300ms);  // let the encoder get into its stride
      cancel_current(*state);
    });
    const auto result =
        convert_file(local.sink(), *state, testing::fake_encoder(), clip, dir / "out.mp4", preset_for_target("PSP"));
    canceller.join();
    EXPECT_TRUE(result.canceled) << script;
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(testing::peak_memory_kib(), 64 * 1024) << "KiB at most, after up to 300 MB without a line end";
#endif
}

// A program that ends at once (the desktop window closed, a second Ctrl+C)
// kills its encoders through kill_all_children: the partial output they were
// writing goes with them.
TEST_F(Faults, KillingEveryChildTakesThePartialOutputsWithIt) {
  const auto clip = dir.write("clip.mkv", "[convert]\ntouch-output\nout progress=end\nhang\n");
  fs::create_directories(out);
  ConvertResult result;
  std::thread worker([&] {
    result = convert_file(recorder.sink(), *state, testing::fake_encoder(), clip, out + "/PSP_clip.mp4",
                          preset_for_target("PSP"));
  });
  ASSERT_TRUE(recorder.wait_for("progress"));
  ASSERT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
  kill_all_children();
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 0);
  worker.join();
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 0);
}

// The output folder disappears during the batch: the next file fails with a
// clear line, and nothing else happens.
TEST_F(Faults, OutputFolderRemovedDuringTheBatch) {
  const auto first = ok_clip("first.mkv");
  const auto second = ok_clip("second.mkv");
  auto sink = recorder.sink();
  run({first, second}, [&](std::string_view name, std::string_view payload) {
    sink(name, payload);
    if (name == "file_done" && recorder.named("file_done").size() == 1) fs::remove_all(out);
  });
  EXPECT_EQ(statuses(), (std::vector<std::string>{"success", "failed"}));
  const auto logs = recorder.logs();
  EXPECT_NE(std::find_if(logs.begin(), logs.end(),
                         [](const std::string& l) { return l.rfind("[ERROR] Failed to create output file: ", 0) == 0; }),
            logs.end());
}

}  // namespace
}  // namespace mivora
