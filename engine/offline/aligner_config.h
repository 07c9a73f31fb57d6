#pragma once
// The forced aligner's checkpoint describes its towers in config.json as the speech model's does; the
// aligner computes its presets' shapes, so a folder whose description differs is refused by file and key
// before a tensor is read, as the speech model's are.
#include <expected>
#include <filesystem>

#include "engine/model/model_loading.h"
#include "engine/offline/aligner_presets.h"

namespace tamsel::engine {

// Nothing when `directory` holds no config.json or one whose towers are the presets' (read as
// readCheckpointConfig reads it, whose refusals come back as they are) with classify_num, where given,
// the aligner's timestamp classes; else "read config" naming config.json and the first key that differs.
std::expected<void, ModelLoadError> checkAlignerConfig(const std::filesystem::path& directory, const AlignerPresets& presets);

}  // namespace tamsel::engine
