#pragma once
// The candidate scorer the default was measured against: speexdsp's preprocessor speech
// probability (its VAD on, denoising as it comes). Only the measurement probe uses it, so that the
// choice can be rechecked (vad_corpus.py measure).
#include <span>

#include "engine/vad/frame_scorer.h"

struct SpeexPreprocessState_;

namespace tamsel::engine {

class SpeexFrameScorer final : public FrameScorer {
 public:
  SpeexFrameScorer();
  ~SpeexFrameScorer() override;
  SpeexFrameScorer(const SpeexFrameScorer&) = delete;
  SpeexFrameScorer& operator=(const SpeexFrameScorer&) = delete;

  float predict(std::span<const float> frame) override;
  void reset() override;

 private:
  SpeexPreprocessState_* state_ = nullptr;
};

}  // namespace tamsel::engine
