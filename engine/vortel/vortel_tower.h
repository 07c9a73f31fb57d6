#pragma once
// The two maps every Vortel pack operation takes: a tower's tensors by name (without the tower prefix,
// as the safetensors loader gives them) and the pack's text metadata.
#include <string>
#include <unordered_map>

#include "mx/mx.h"

namespace tamsel::engine {

using VortelTower = std::unordered_map<std::string, mx::array>;
using VortelMetadata = std::unordered_map<std::string, std::string>;

}  // namespace tamsel::engine
