#pragma once
// The default frame scorer: a logistic over VoiceFeatures with fixed coefficients, fitted offline
// on an espeak-ng corpus in clean and noisy conditions (engine/vad/tests/vad_corpus.py fit; its
// figures are in engine/vad/tests/figures.txt). Chosen over speexdsp's speech probability, which on
// the same corpus confirms steady noise and misses clean speech onsets (see the figures).
#include <span>

#include "engine/vad/frame_scorer.h"
#include "engine/vad/voice_features.h"

namespace tamsel::engine {

class LogisticFrameScorer final : public FrameScorer {
 public:
  // z = bias + Σ weight·feature (with the features' fixed centring and scaling); p = 1 / (1 + e^−z).
  struct Coefficients {
    float bias;
    VoiceFeatures::Values mean, scale, weight;
  };
  static const Coefficients fitted;

  explicit LogisticFrameScorer(const Coefficients& coefficients = fitted) : coefficients_(coefficients) {}

  float predict(std::span<const float> frame) override;
  void reset() override { features_.reset(); }

  // The logistic of features already computed (the fitting script's evaluation uses the same sum).
  static float score(const VoiceFeatures::Values& features, const Coefficients& coefficients);

 private:
  Coefficients coefficients_;
  VoiceFeatures features_;
};

}  // namespace tamsel::engine
