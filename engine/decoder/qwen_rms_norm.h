#pragma once
// QwenRMSNorm: the weight and epsilon of one of the decoder's RMS norms. It has no forward: users call
// mx::fast::rms_norm with them directly.
#include <cstdint>

#include "mx/mx.h"
#include "mx/nn/module.h"

namespace tamsel::engine {

class QwenRMSNorm : public mx::nn::Module {
 public:
  QwenRMSNorm(int64_t dims, float eps);  // weight: ones [dims] float32 (key "weight")
  std::string type_name() const override { return "QwenRMSNorm"; }
  const mx::array& weight() const { return parameter("weight"); }
  float eps;
};

}  // namespace tamsel::engine
