#pragma once
// RewindDecoderTrace: the named intermediate arrays of one traced decoder forward ("layer.03.q_proj",
// …), kept for the rewind diagnostics. Each key is recorded once per trace.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "mx/mx.h"

namespace tamsel::engine {

class RewindDecoderTrace {
 public:
  // Recording a key that is already present stops the process.
  void record(const std::string& key, const mx::array& value);
  // "layer.%02d." with the layer index, then the stage name: layer 3's input is "layer.03.input".
  static std::string layerKey(int64_t layer, std::string_view name);
  std::map<std::string, mx::array> arrays;
};

}  // namespace tamsel::engine
