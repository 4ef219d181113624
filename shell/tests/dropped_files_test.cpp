#include "dropped_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace mivora::shell {
namespace {

using nlohmann::json;

// window:drop's payload: "paths" always, the other two only when they apply,
// so a page that knows only "paths" works as before.
TEST(DroppedFiles, PayloadCarriesWhatWasLeftOutAndTheEmptyFoldersOnlyWhenThereAreAny) {
  struct Case {
    VideoFiles files;
    std::string payload;
  } cases[] = {
      {{{"/v/a.mkv", "/v/s/b.mp4"}, 0, {}}, R"({"paths":["/v/a.mkv","/v/s/b.mp4"]})"},
      {{{"/v/a.mkv"}, 12, {}}, R"({"left_out":12,"paths":["/v/a.mkv"]})"},
      {{{}, 0, {"/v/empty", "/v/also empty"}}, R"({"empty_folders":["/v/empty","/v/also empty"],"paths":[]})"},
      {{{"/v/a.mkv"}, 3, {"/v/empty"}}, R"({"empty_folders":["/v/empty"],"left_out":3,"paths":["/v/a.mkv"]})"},
      {{{}, 0, {}}, ""},  // nothing to tell
  };
  for (auto& c : cases) {
    const auto result = dropped_files(c.files);
    EXPECT_EQ(result.payload, c.payload);
    EXPECT_TRUE(result.refused.empty());
  }
  EXPECT_EQ(json::parse(dropped_files({{"/v/a.mkv"}, 0, {}}, {{"x", 5}, {"y", 7}}).payload)["position"],
            json({{"x", 5}, {"y", 7}}));
}

TEST(DroppedFiles, ANameInAFolderThatIsNotTextIsNamedNotSent) {
  const auto result = dropped_files({{"/v/good.mkv", "/v/caf\xE9.mkv"}, 0, {}});
  EXPECT_EQ(result.payload, R"({"paths":["/v/good.mkv"]})");
  EXPECT_EQ(result.refused, std::vector<std::string>{"/v/caf\xEF\xBF\xBD.mkv (its name is not UTF-8 text)"});
  // Only such names: the person is told, the page hears nothing.
  EXPECT_EQ(dropped_files({{"/v/caf\xE9.mkv"}, 0, {}}).payload, "");
}

// The drop is expanded on a thread of its own and answered on the UI thread,
// drops in the order they came.
TEST(DroppedFiles, ExpandedOffTheUiThreadAndAnsweredInOrder) {
  std::random_device rd;
  const auto dir = std::filesystem::temp_directory_path() / ("mivora-drop-" + std::to_string(rd()));
  std::filesystem::create_directories(dir / "big" / "sub");
  for (int i = 0; i < 300; ++i) std::ofstream(dir / "big" / "sub" / (std::to_string(i) + ".mp4")) << "x";
  std::filesystem::create_directories(dir / "empty");

  PageBatch batch;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::function<void()>> ui_turns;  // what reached the "UI thread", run below
  batch.post_to_ui = [&](std::function<void()> fn) {
    std::lock_guard lock(mutex);
    ui_turns.push_back(std::move(fn));
    changed.notify_one();
  };
  std::vector<json> payloads;
  const auto record = [&](DroppedFiles files) { payloads.push_back(json::parse(files.payload)); };
  expand_drop(batch, {(dir / "big").string()}, nullptr, record);
  expand_drop(batch, {(dir / "empty").string(), "/no/such/file.mkv"}, nullptr, record);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return ui_turns.size() == 2; }));
  }
  EXPECT_TRUE(payloads.empty());  // nothing reaches the page but on the UI thread
  for (auto& turn : ui_turns) turn();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0]["paths"].size(), 300u);
  EXPECT_EQ(payloads[0]["paths"][2], (dir / "big" / "sub" / "2.mp4").string());
  EXPECT_EQ(payloads[1], json({{"paths", {"/no/such/file.mkv"}}, {"empty_folders", {(dir / "empty").string()}}}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mivora::shell
