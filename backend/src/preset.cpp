#include "mivora/preset.h"

namespace mivora {

Preset preset_for_target(std::string_view target) {
  if (target == "PS Vita") return {"VITA_", "main", "4.0", "1500k", "3000k", "128k", 960, 544, 24, 30};
  if (target == "PS3") return {"PS3_", "high", "4.1", "3500k", "7000k", "160k", 1280, 720, 23, 60};
  return {"PSP_", "baseline", "3.0", "600k", "1200k", "96k", 480, 272, 26, 30};
}

}  // namespace mivora
