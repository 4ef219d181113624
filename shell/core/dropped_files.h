#pragma once

// What a drop on the window gives the page: the dropped folders turned into
// their videos (the same expansion as mivora-cli's folder arguments), done
// off the UI thread, one drop after another.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <mivora/video_files.h>

#include "page_batch.h"

namespace mivora::shell {

struct DroppedFiles {
  // window:drop's payload as JSON: {"paths": [...]}, plus "left_out": N when
  // videos were left out past the limit, and "empty_folders": [...] when
  // dropped folders held no video. Empty when there is nothing to tell.
  std::string payload;
  // Files inside dropped folders whose names cannot travel to the page as
  // text, "NAME (reason)" as for a dropped file.
  std::vector<std::string> refused;
};

// The payload for `files`; `position`, when not null, is added as "position".
DroppedFiles dropped_files(VideoFiles files, const nlohmann::json& position = nullptr);

// Expands `paths` (the drop's usable paths, in its order) on the thread that
// serves drops, then calls `done` with the result on the UI thread, drops in
// the order they came. Where that thread cannot start, the drop is expanded
// at once instead. UI thread.
void expand_drop(PageBatch& batch, std::vector<std::string> paths, nlohmann::json position,
                 std::function<void(DroppedFiles)> done);

}  // namespace mivora::shell
