#pragma once
// Test seam: tower shapes for the aligner's checkpoint and pack loaders, so that tests load tiny aligners
// in the real file layouts. Only test code includes this header; the programs never call it.
#include <optional>

#include "engine/offline/aligner_presets.h"

namespace tamsel::engine::testing {

// Replaces the presets until called again; none restores the published ones.
void useAlignerPresets(std::optional<AlignerPresets> presets);

}  // namespace tamsel::engine::testing
