#pragma once
// Test seam: a frame scorer whose score is the frame's first sample, so a test writes the score
// sequence into the audio it feeds; it counts its resets.
#include <memory>
#include <span>
#include <vector>

#include "engine/vad/frame_scorer.h"

namespace tamsel::engine::testing {

class ScriptedScorer final : public FrameScorer {
 public:
  explicit ScriptedScorer(int* resets = nullptr) : resets_(resets) {}
  float predict(std::span<const float> frame) override { return frame[0]; }
  void reset() override {
    if (resets_) ++*resets_;
  }

 private:
  int* resets_;
};

// Audio whose frame f scores scores[f] under ScriptedScorer.
inline std::vector<float> scriptedAudio(const std::vector<float>& scores) {
  std::vector<float> audio(scores.size() * FrameScorer::frameSamples, 0.0f);
  for (std::size_t f = 0; f < scores.size(); ++f) audio[f * FrameScorer::frameSamples] = scores[f];
  return audio;
}

}  // namespace tamsel::engine::testing
