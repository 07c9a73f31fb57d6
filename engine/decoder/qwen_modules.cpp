#include "engine/decoder/qwen_lora_adapter.h"
#include "engine/decoder/qwen_rms_norm.h"

namespace tamsel::engine {

QwenRMSNorm::QwenRMSNorm(int64_t dims, float eps_) : eps(eps_) {
  set_parameter("weight", mx::ones({static_cast<int32_t>(dims)}, mx::float32));
}

QwenLoRAAdapter::QwenLoRAAdapter(int64_t hiddenSize, int64_t queryWidth, int64_t valueWidth, int64_t rank) {
  const int32_t h = static_cast<int32_t>(hiddenSize), r = static_cast<int32_t>(rank);
  set_parameter("q_A", mx::zeros({h, r}));
  set_parameter("q_B", mx::zeros({r, static_cast<int32_t>(queryWidth)}));
  set_parameter("v_A", mx::zeros({h, r}));
  set_parameter("v_B", mx::zeros({r, static_cast<int32_t>(valueWidth)}));
}

}  // namespace tamsel::engine
