#pragma once
// RewindDecoderTrace: the named intermediate arrays of one traced decoder forward ("layer.03.q_proj",
// …), kept for the rewind diagnostics. Each key is recorded once per trace.
#include <map>
#include <string>

#include "mx/mx.h"

namespace tamsel::engine {

class RewindDecoderTrace {
 public:
  // Recording a key that is already present stops the process.
  void record(const std::string& key, const mx::array& value);
  std::map<std::string, mx::array> arrays;
};

}  // namespace tamsel::engine
