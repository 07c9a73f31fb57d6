#pragma once
// The packed Vortel layers: a linear layer and a token embedding whose inherited "weight" holds the
// int4 codes (uint8 [rows, K/2]) beside the parameters "scale", "mean_q" and "mean_x" (float32
// [rows, K/128, 1]). They run straight from the codes through VortelKernels, so a packed tower never
// holds a dense weight. Code that holds a Linear or an Embedding keeps working after the swap; the fused
// projections recognise VortelLinear by its class. Depends on mx/ and the Vortel kernels only.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

class VortelLinear : public mx::nn::Linear {
 public:
  // Whether the four arrays form a packed matrix: codes uint8, two-dimensional, width a multiple of 64;
  // each statistic float32 of shape exactly [codes rows, codes width / 64, 1].
  static bool validate(const mx::array& codes, const mx::array& scale, const mx::array& meanQ,
                       const mx::array& meanX);

  // Only built from a valid packed set (validate) and an optional bias [O]; anything else stops the process.
  VortelLinear(mx::array codes, std::optional<mx::array> bias, mx::array scale, mx::array meanQ, mx::array meanX);
  std::string type_name() const override { return "VortelLinear"; }

  // x [..., K] → [..., O] in x's type: the automatic Vortel projection, then the bias.
  mx::array operator()(const mx::array& x) const override;
  // (O, 2 · codes width).
  std::pair<int, int> shape() const override;

  const mx::array& scale() const { return parameter("scale"); }
  const mx::array& meanQ() const { return parameter("mean_q"); }
  const mx::array& meanX() const { return parameter("mean_x"); }
};

class VortelEmbedding : public mx::nn::Embedding {
 public:
  // Codes uint8 [V, H/2] with statistics [V, H/128, 1] (VortelLinear::validate); anything else stops the process.
  VortelEmbedding(mx::array codes, mx::array scale, mx::array meanQ, mx::array meanX);
  std::string type_name() const override { return "VortelEmbedding"; }

  // Rows of the ids (any shape) reconstructed to bfloat16, [..., H]: only the gathered rows are decoded.
  mx::array operator()(const mx::array& ids) const override;
  // x [..., H] → scores [..., V] against every row (the tied output head), in x's type.
  mx::array as_linear(const mx::array& x) const override;
  // (V, 2 · codes width).
  std::pair<int, int> shape() const override;

  const mx::array& scale() const { return parameter("scale"); }
  const mx::array& meanQ() const { return parameter("mean_q"); }
  const mx::array& meanX() const { return parameter("mean_x"); }
};

}  // namespace tamsel::engine
