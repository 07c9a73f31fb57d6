#include "engine/decoder/position_run.h"

#include <cstddef>

namespace tamsel::engine {

std::vector<PositionRun> PositionRun::runs(const std::vector<int64_t>& positions) {
  std::vector<PositionRun> out;
  for (size_t k = 0; k < positions.size(); ++k) {
    if (!out.empty() && positions[k] == out.back().start + out.back().count)
      out.back().count += 1;
    else
      out.push_back({positions[k], static_cast<int64_t>(k), 1});
  }
  return out;
}

}  // namespace tamsel::engine
