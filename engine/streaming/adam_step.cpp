#include "engine/streaming/adam_step.h"

#include <algorithm>
#include <cmath>

namespace tamsel::engine {

AdamStep::AdamStep(const std::vector<mx::array>& params) {
  for (const mx::array& p : params) {
    m_.push_back(mx::zeros(p.shape(), mx::float32));
    v_.push_back(mx::zeros(p.shape(), mx::float32));
  }
}

void AdamStep::operator()(std::vector<mx::array>& params, std::vector<mx::array> grads, int64_t t, float learningRate) {
  constexpr float beta1 = 0.9f, beta2 = 0.999f, eps = 1e-8f;
  double squares = 0;
  for (const mx::array& g : grads) squares += mx::sum(mx::square(mx::astype(g, mx::float32))).item<float>();
  const float norm = std::sqrt(static_cast<float>(squares));
  const mx::array scale(std::min(1.0f, 1.0f / (norm + 1e-6f)));
  const float correct1 = 1.0f - std::pow(beta1, static_cast<float>(t));
  const float correct2 = 1.0f - std::pow(beta2, static_cast<float>(t));
  for (size_t i = 0; i < params.size(); ++i) {
    const mx::array g = mx::multiply(mx::astype(grads[i], mx::float32), scale);
    m_[i] = mx::add(mx::multiply(m_[i], mx::array(beta1)), mx::multiply(g, mx::array(1.0f - beta1)));
    v_[i] = mx::add(mx::multiply(v_[i], mx::array(beta2)), mx::multiply(mx::square(g), mx::array(1.0f - beta2)));
    const mx::array mHat = mx::divide(m_[i], mx::array(correct1));
    const mx::array vHat = mx::divide(v_[i], mx::array(correct2));
    params[i] = mx::subtract(params[i], mx::divide(mx::multiply(mHat, mx::array(learningRate)),
                                                   mx::add(mx::sqrt(vHat), mx::array(eps))));
  }
}

}  // namespace tamsel::engine
