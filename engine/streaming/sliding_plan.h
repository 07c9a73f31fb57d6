#pragma once
// SlidingPlan: the row arithmetic of a commit-mode sliding pulse: which chunks its span encodes, how many
// of their frames exist, and which encoder rows it hands (rows whose eight frames have all arrived, less
// the look-ahead held back; every row on a final pulse; never fewer rows than were handed before).
#include <cstdint>
#include <span>
#include <utility>

namespace tamsel::engine {

struct SlidingPlan {
  // The plan for the frame count `frame`, with `handed` rows handed by earlier pulses.
  SlidingPlan(int64_t frame, bool final, int64_t chunkFrames, int64_t spanChunks, int64_t lookahead, int64_t handed);

  int64_t newRows() const { return handEnd - handStart; }
  // The handed rows as positions within the span's encoder output: [first, end).
  std::pair<int64_t, int64_t> spanRowRange() const {
    return {handStart - rowsPerChunk * spanStartChunk, handEnd - rowsPerChunk * spanStartChunk};
  }
  bool operator==(const SlidingPlan&) const = default;

  int64_t chunkFrames = 0;
  int64_t rowsPerChunk = 0;
  int64_t spanStartChunk = 0;
  int64_t spanChunkCount = 0;
  int64_t observedFrames = 0;  // frames of the span that exist, from its first frame
  int64_t handStart = 0;
  int64_t handEnd = 0;
};

// Writes the plan's span, normalised with `floor`, in the encoder's chunk layout from offset `at`:
// chunk i's existing frames from absolute mel frame (spanStartChunk + i) · chunkFrames + j of `mel`
// (frame-major, nMels per frame, starting at frame 0).
void fillNormalizedSpan(std::span<const float> mel, int64_t nMels, const SlidingPlan& plan, float floor,
                        std::span<float> into, int64_t at);

}  // namespace tamsel::engine
