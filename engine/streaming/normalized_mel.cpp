#include "engine/streaming/normalized_mel.h"

#include "engine/audio/mel_running_max.h"
#include "platform/base/check.h"

namespace tamsel::engine {

void fillNormalizedChunk(std::span<const float> mel, int64_t nMels, int64_t chunk, int64_t chunkFrames,
                         int64_t observed, float floor, std::span<float> into, int64_t at, int64_t frameBase) {
  const int64_t first = chunk * chunkFrames - frameBase;
  TAMSEL_CHECK(first >= 0, "fillNormalizedChunk: the chunk starts before the retained frames");
  TAMSEL_CHECK(observed >= 0 && observed <= chunkFrames, "fillNormalizedChunk: observed frames outside the chunk");
  TAMSEL_CHECK(int64_t(mel.size()) >= (first + observed) * nMels, "fillNormalizedChunk: frames not computed");
  TAMSEL_CHECK(at >= 0 && int64_t(into.size()) >= at + nMels * chunkFrames, "fillNormalizedChunk: destination too short");
  for (int64_t j = 0; j < observed; ++j) {
    const float* frame = mel.data() + (first + j) * nMels;
    for (int64_t k = 0; k < nMels; ++k) into[at + k * chunkFrames + j] = MelRunningMax::normalize(frame[k], floor);
  }
}

}  // namespace tamsel::engine
