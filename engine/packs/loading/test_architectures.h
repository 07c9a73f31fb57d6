#pragma once
// Test seam: module shapes that "model_architecture" may name besides the two real ones, so that tests
// load tiny packs in the real layout. Only test code includes this header; the programs never fill the
// table, so any pack they load names a real architecture or fails as unsupported.
#include <string>

#include "engine/packs/loading/mlx_pack.h"

namespace tamsel::engine::MLXPack::testing {

// Adds (or replaces) a shape under a name; the two real names cannot be replaced.
void addArchitecture(const std::string& name, const Configurations& shapes);

}  // namespace tamsel::engine::MLXPack::testing
