#pragma once
// The Adam update shared by history-row fitting and context-row training: the gradients' global norm
// clipped to 1 (1e-6 guard), then β1 0.9, β2 0.999, ε 1e-8, all in 32-bit floats (1 − β as 32-bit floats:
// 0.100000024 and 0.0009999871; the bias corrections' powers computed in 32 bits).
#include <cstdint>
#include <vector>

#include "mx/mx.h"

namespace tamsel::engine {

class AdamStep {
 public:
  // Zero moments shaped like each parameter.
  explicit AdamStep(const std::vector<mx::array>& params);
  // Step t (from 1): updates the parameters in place from their gradients.
  void operator()(std::vector<mx::array>& params, std::vector<mx::array> grads, int64_t t, float learningRate);

 private:
  std::vector<mx::array> m_, v_;
};

}  // namespace tamsel::engine
