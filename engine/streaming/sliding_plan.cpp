#include "engine/streaming/sliding_plan.h"

#include <algorithm>

#include "engine/streaming/normalized_mel.h"
#include "platform/base/check.h"

namespace tamsel::engine {

SlidingPlan::SlidingPlan(int64_t frame, bool final, int64_t chunkFrames, int64_t spanChunks, int64_t lookahead,
                         int64_t handed)
    : chunkFrames(chunkFrames), rowsPerChunk((chunkFrames - 1) / 8 + 1) {
  TAMSEL_CHECK(chunkFrames >= 1 && spanChunks >= 1 && frame >= 0 && handed >= 0,
               "SlidingPlan: a span without chunks or a negative count");
  const int64_t newest = std::max<int64_t>((frame - 1) / chunkFrames, 0);
  spanStartChunk = std::max<int64_t>(newest - spanChunks + 1, 0);
  spanChunkCount = newest - spanStartChunk + 1;
  observedFrames = frame - spanStartChunk * chunkFrames;
  const int64_t r = frame - newest * chunkFrames, base = newest * rowsPerChunk;
  const int64_t end = final ? base + std::min((r + 7) / 8, rowsPerChunk) : base + std::min(r / 8, rowsPerChunk) - lookahead;
  handStart = handed;
  handEnd = std::max(handed, end);
}

void fillNormalizedSpan(std::span<const float> mel, int64_t nMels, const SlidingPlan& plan, float floor,
                        std::span<float> into, int64_t at) {
  const int64_t block = nMels * plan.chunkFrames;
  for (int64_t i = 0; i < plan.spanChunkCount; ++i) {
    const int64_t frames = std::clamp<int64_t>(plan.observedFrames - i * plan.chunkFrames, 0, plan.chunkFrames);
    fillNormalizedChunk(mel, nMels, plan.spanStartChunk + i, plan.chunkFrames, frames, floor, into, at + i * block, 0);
  }
}

}  // namespace tamsel::engine
