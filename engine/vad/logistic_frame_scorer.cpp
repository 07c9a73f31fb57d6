#include "engine/vad/logistic_frame_scorer.h"

#include <cmath>

namespace tamsel::engine {

// Written by `vad_corpus.py fit` (feature order as VoiceFeatures::Index).
const LogisticFrameScorer::Coefficients LogisticFrameScorer::fitted = {
    .bias = 7.96899f,
    .mean = {-28.9738f, 10.7468f, 0.314145f, -4.5885f, -13.0317f, 0.231071f, 15.8898f, 0.49944f},
    .scale = {17.3234f, 15.497f, 0.242322f, 4.84584f, 10.3472f, 0.169895f, 17.3121f, 0.297944f},
    .weight = {1.7426f, 8.17798f, 1.63631f, 1.38258f, 1.79113f, 0.266663f, 6.41987f, 1.22975f},
};

float LogisticFrameScorer::score(const VoiceFeatures::Values& features, const Coefficients& c) {
  float z = c.bias;
  for (std::size_t i = 0; i < features.size(); ++i) z += c.weight[i] * ((features[i] - c.mean[i]) / c.scale[i]);
  return 1.0f / (1.0f + std::exp(-z));
}

float LogisticFrameScorer::predict(std::span<const float> frame) { return score(features_.next(frame), coefficients_); }

std::unique_ptr<FrameScorer> FrameScorer::makeDefault() { return std::make_unique<LogisticFrameScorer>(); }

}  // namespace tamsel::engine
