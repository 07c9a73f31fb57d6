#include "engine/vad/logistic_frame_scorer.h"

#include <cmath>

namespace tamsel::engine {

// Written by `vad_corpus.py fit` (feature order as VoiceFeatures::Index).
const LogisticFrameScorer::Coefficients LogisticFrameScorer::fitted = {
    .bias = 5.17472f,
    .mean = {-31.538f, 11.4444f, 0.316109f, -3.49175f, -11.7687f, 0.250755f, 16.7696f, 0.498612f},
    .scale = {19.3473f, 15.2503f, 0.246638f, 3.12244f, 8.94711f, 0.172624f, 17.235f, 0.305425f},
    .weight = {2.59645f, 4.09703f, 1.33973f, 0.117995f, 0.41871f, 0.443205f, 4.16656f, 1.3526f},
};

float LogisticFrameScorer::score(const VoiceFeatures::Values& features, const Coefficients& c) {
  float z = c.bias;
  for (std::size_t i = 0; i < features.size(); ++i) z += c.weight[i] * ((features[i] - c.mean[i]) / c.scale[i]);
  return 1.0f / (1.0f + std::exp(-z));
}

float LogisticFrameScorer::predict(std::span<const float> frame) { return score(features_.next(frame), coefficients_); }

std::unique_ptr<FrameScorer> FrameScorer::makeDefault() { return std::make_unique<LogisticFrameScorer>(); }

}  // namespace tamsel::engine
