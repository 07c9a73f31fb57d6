#pragma once
// QwenLoRAAdapter: the rank-4 research adapter a decoder keeps per layer. The attention's general path
// adds scale·((x·qA)·qB) to the queries and scale·((x·vA)·vB) to the values (x the layer's normalised
// input, no change of element type); keys get no term.
#include <cstdint>

#include "mx/mx.h"
#include "mx/nn/module.h"

namespace tamsel::engine {

class QwenLoRAAdapter : public mx::nn::Module {
 public:
  // Zero factors: qA [hidden, rank] ("q_A"), qB [rank, nHeads·headDim] ("q_B"), vA [hidden, rank] ("v_A"),
  // vB [rank, nKVHeads·headDim] ("v_B"), float32.
  QwenLoRAAdapter(int64_t hiddenSize, int64_t queryWidth, int64_t valueWidth, int64_t rank = 4);
  std::string type_name() const override { return "QwenLoRAAdapter"; }
  const mx::array& qA() const { return parameter("q_A"); }
  const mx::array& qB() const { return parameter("q_B"); }
  const mx::array& vA() const { return parameter("v_A"); }
  const mx::array& vB() const { return parameter("v_B"); }
  float scale = 1.0f;  // not a parameter, never loaded
};

}  // namespace tamsel::engine
