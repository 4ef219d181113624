/*
 * Expands a drop's folders into video files and packs the outcome as the JSON the page receives.
 * expand_drop() wraps the work in a job for the drops thread; the job calls dropped_files() and
 * hands the result back through post_to_ui.
 */
#include "dropped_files.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "file_paths.h"

namespace mivora::shell {

using nlohmann::json;

DroppedFiles dropped_files(VideoFiles files, const json& position) {
  // Each file as a dropped one would be: a name that is not text is refused.
  std::vector<PickedFile> picked;
  picked.reserve(files.paths.size());
  for (auto& path : files.paths) picked.push_back({{}, std::move(path)});
  PagePaths usable = page_paths(picked);
  DroppedFiles result{{}, std::move(usable.refused)};
  json paths = std::move(usable.paths);
  // Refused names alone make no payload: it stays empty while `refused` is still returned. With
  // only left-out videos or empty folders, the payload is sent with "paths" as an empty array.
  if (paths.empty() && files.left_out == 0 && files.empty_folders.empty()) return result;
  json payload = {{"paths", std::move(paths)}};
  if (files.left_out > 0) payload["left_out"] = files.left_out;
  if (!files.empty_folders.empty()) payload["empty_folders"] = files.empty_folders;
  if (!position.is_null()) payload["position"] = position;
  result.payload = payload.dump();
  return result;
}

void expand_drop(PageBatch& batch, std::vector<std::string> paths, json position,
                 std::function<void(DroppedFiles)> done) {
  // The job keeps `batch` by reference, so `batch` must outlive it. The shared pointer lets the
  // result be moved into `done` even though a lambda's captures are const.
  std::function<void()> job = [&batch, paths = std::move(paths), position = std::move(position), done = std::move(done)] {
    auto result = std::make_shared<DroppedFiles>(dropped_files(expand_video_files(paths), position));
    batch.post_to_ui([result, done] { done(std::move(*result)); });
  };
  try {
    // Passed as a copy, not moved, because the handler below still needs the job.
    batch.drops.post(job);
  } catch (const std::system_error&) {
    job();  // no thread to spare: this one drop is expanded here
  }
}

}  // namespace mivora::shell
