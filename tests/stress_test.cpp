// A long batch through the real process layer with a fast stand-in encoder,
// while another thread removes paths and cancels at random moments. 1,000
// entries by default (CI runs 10,000 through MIVORA_STRESS_ENTRIES).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <unordered_map>

#include "batch_internal.h"
#include "mivora/commands.h"
#include "support.h"

namespace mivora {
namespace {

using testing::TempDir;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kDefaultEntries = 300;
constexpr bool kMeasureMemory = false;  // the sanitizers keep freed memory in quarantine
#else
constexpr size_t kDefaultEntries = 1000;
constexpr bool kMeasureMemory = true;
#endif

// MIVORA_STRESS_ENTRIES sets another size.
size_t entry_count() {
  const char* text = std::getenv("MIVORA_STRESS_ENTRIES");
  return text != nullptr && std::atol(text) > 0 ? static_cast<size_t>(std::atol(text)) : kDefaultEntries;
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

enum class Kind { started, done, batch_done };

// What the checks need of an event, kept small and allocated up front so the
// record itself does not look like a leak.
struct Record {
  long seq;
  Kind kind;
  int path;  // index into the distinct paths
  char status;  // 's'uccess, 'c'anceled, 'f'ailed
  bool has_output;
};

TEST(Stress, LongBatchUnderRandomEdits) {
  const size_t kEntries = entry_count();
  const size_t kDistinctFiles = kEntries / 5;
  TempDir dir;
  std::vector<std::string> paths;
  for (size_t i = 0; i < kDistinctFiles; ++i) {
    if (i % 20 == 7) {
      paths.push_back(dir / ("missing-" + std::to_string(i) + ".mkv"));
      continue;
    }
    paths.push_back(dir.write("f" + std::to_string(i) + ".mkv",
                              "[probe]\nerr Duration: 00:00:01.00,\n"
                              "[convert]\nout frame=12\nout out_time_us=500000\nout out_time_ms=500000\n"
                              "out progress=end\n"));
  }
  std::unordered_map<std::string, int> index;
  for (size_t i = 0; i < paths.size(); ++i) index.emplace(paths[i], static_cast<int>(i));
  std::mt19937 random(12345);
  std::vector<int> entries(kEntries);
  for (auto& e : entries) e = static_cast<int>(random() % paths.size());
  std::vector<std::string> files;
  for (const int e : entries) files.push_back(paths[static_cast<size_t>(e)]);

  std::atomic<long> seq{0};
  std::atomic<bool> begun{false};  // the batch's first file event was sent
  std::vector<Record> records;
  records.reserve(kEntries * 3);
  std::mutex records_mutex;
  long memory_early = 0, memory_late = 0;
  size_t done_count = 0;
  const EventSink sink = [&](std::string_view name, std::string_view payload) {
    Record r{seq.fetch_add(1), Kind::batch_done, -1, 0, false};
    if (name == "file_started" || name == "file_done") begun.store(true);
    if (name == "file_started") {
      r.kind = Kind::started;
      r.path = index.at(nlohmann::json::parse(payload).get<std::string>());
    } else if (name == "file_done") {
      const auto j = nlohmann::json::parse(payload);
      r.kind = Kind::done;
      r.path = index.at(j.at("input_path").get<std::string>());
      r.status = j.at("status").get<std::string>()[0];
      r.has_output = !j.at("output_path").is_null();
      ++done_count;
      if (kMeasureMemory && done_count == kEntries / 10) memory_early = resident_kib();
      if (kMeasureMemory && done_count == kEntries) memory_late = resident_kib();
    } else if (name != "batch_done") {
      return;
    }
    std::lock_guard lock(records_mutex);
    records.push_back(r);
  };

  // The editor: now and then removes a path (up to one distinct path in twenty)
  // or cancels the file being converted. It starts once the batch has begun:
  // a batch rightly forgets the removals made before it.
  auto state = std::make_shared<AppState>();
  std::atomic<bool> finished{false};
  std::vector<long> removed_at(paths.size(), -1);  // seq after the removal returned
  std::vector<std::pair<long, long>> cancels;      // seq before each cancel and after it returned
  std::thread editor([&] {
    std::mt19937 edit_random(678);
    size_t removals = 0;
    while (!begun.load() && !finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!finished.load()) {
      std::this_thread::sleep_for(std::chrono::microseconds(edit_random() % 10000));
      const unsigned action = edit_random() % 8;
      if (action == 0 && removals < paths.size() / 20) {
        const size_t p = edit_random() % paths.size();
        if (removed_at[p] >= 0) continue;
        remove_from_queue(*state, paths[p]);
        removed_at[p] = seq.fetch_add(1);
        ++removals;
      } else if (action == 1) {
        const long before = seq.fetch_add(1);
        cancel_current(*state);
        cancels.emplace_back(before, seq.fetch_add(1));
      }
    }
  });
  detail::run_batch_with_encoder(BatchJob{files, (dir.path() / "out").string(), preset_for_target("PSP"), state, sink},
                                 testing::fake_encoder());
  finished = true;
  editor.join();

  // batch_done once, last; one file_done per entry, in order.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().kind, Kind::batch_done);
  std::vector<Record> done, started;
  for (const auto& r : records) (r.kind == Kind::done ? done : r.kind == Kind::started ? started : done).push_back(r);
  done.pop_back();  // batch_done
  ASSERT_EQ(done.size(), kEntries);
  // A removal that returned before the previous entry's file_done cancels the
  // entry before it is handed to the encoder; one after its file_started never
  // stops it, so a file canceled while converting owes that to a cancel made
  // during its turn (which begins after the previous file_done). A removal in
  // between may go either way.
  const auto cancel_between = [&](long from, long to) {
    return std::any_of(cancels.begin(), cancels.end(), [&](const auto& c) { return c.first < to && c.second > from; });
  };
  size_t converted = 0, canceled_early = 0, canceled_running = 0;
  for (size_t i = 0; i < kEntries; ++i) {
    ASSERT_EQ(done[i].path, entries[i]) << "entry " << i;
    const bool missing = files[i].find("missing-") != std::string::npos;
    const long removal = removed_at[static_cast<size_t>(entries[i])];
    const long previous_done = i > 0 ? done[i - 1].seq : -1;
    if (i > 0 && removal >= 0 && removal < previous_done) {
      EXPECT_EQ(done[i].status, 'c') << "entry " << i << " removed before its turn";
      EXPECT_FALSE(done[i].has_output) << i;
    }
    if (missing && done[i].status == 'f') {
      EXPECT_FALSE(done[i].has_output) << i;
    }
    if (!done[i].has_output) {
      // Never handed to the encoder: removed before its turn, or missing.
      EXPECT_TRUE(done[i].status == 'c' ? removal >= 0 && removal < done[i].seq : missing) << i;
      if (done[i].status == 'c') ++canceled_early;
    }
    if (done[i].status == 's') ++converted;
    if (done[i].status == 'c' && done[i].has_output) {
      ++canceled_running;
      EXPECT_TRUE(cancel_between(previous_done, done[i].seq)) << "entry " << i << " canceled without a cancel";
    }
  }
  // file_started only for entries handed to the encoder, each right before its
  // own file_done.
  size_t next_started = 0;
  for (size_t i = 0; i < kEntries; ++i) {
    if (!done[i].has_output) continue;
    ASSERT_LT(next_started, started.size());
    const Record& s = started[next_started++];
    EXPECT_EQ(s.path, done[i].path) << i;
    EXPECT_LT(s.seq, done[i].seq) << i;
  }
  EXPECT_EQ(next_started, started.size());
  // Every kind of ending happened.
  EXPECT_GT(converted, 0u);
  EXPECT_GT(canceled_early, 0u);
  EXPECT_GT(canceled_running, 0u);
  if (kMeasureMemory) {
    EXPECT_LT(memory_late - memory_early, 8 * 1024) << "KiB grown over the batch";
  }
}

}  // namespace
}  // namespace mivora
