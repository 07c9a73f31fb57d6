#include "engine/offline/source_map.h"

#include <algorithm>

namespace tamsel::engine {

void SourceMap::append(int64_t sessionStart, int64_t sourceStart) {
  if (!segments.empty() && sourceStart - segments.back().source == sessionStart - segments.back().session) return;
  segments.push_back({sessionStart, sourceStart});
}

std::vector<std::pair<int64_t, int64_t>> SourceMap::spans(std::pair<int64_t, int64_t> range) const {
  const auto [start, end] = range;
  std::vector<std::pair<int64_t, int64_t>> pieces;
  for (size_t i = 0; i < segments.size(); ++i) {
    const int64_t lo = std::max(segments[i].session, start);
    const int64_t hi = i + 1 < segments.size() ? std::min(segments[i + 1].session, end) : end;
    if (lo < hi) pieces.emplace_back(segments[i].source + lo - segments[i].session, hi - lo);
  }
  if (pieces.empty()) pieces.emplace_back(start, end - start);
  return pieces;
}

}  // namespace tamsel::engine
