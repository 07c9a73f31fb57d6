#pragma once
// SourceMap: session positions (samples scheduled into the model) to positions in the caller's source
// audio, which differ wherever audio was held back or skipped. Segment i covers session positions from its
// own `session` up to the next segment's; inside it s maps to s − session + source. The last segment is
// open towards the end. Both in samples at 16 kHz.
#include <cstdint>
#include <utility>
#include <vector>

namespace tamsel::engine {

struct SourceMap {
  struct Segment {
    int64_t session = 0;
    int64_t source = 0;
    bool operator==(const Segment&) const = default;
  };
  std::vector<Segment> segments;  // in the order appended, never sorted

  // Adds a segment unless it continues the last one's mapping.
  void append(int64_t sessionStart, int64_t sourceStart);

  // The source pieces (source start, sample count) covering the session range [start, end). When nothing
  // maps (no segments, an empty range, a range wholly before the first segment) the range maps to itself:
  // the single piece (start, end − start). A part before the first segment is dropped when another part maps.
  std::vector<std::pair<int64_t, int64_t>> spans(std::pair<int64_t, int64_t> range) const;

  bool operator==(const SourceMap&) const = default;
};

}  // namespace tamsel::engine
