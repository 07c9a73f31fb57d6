#pragma once
// FusedProjection: projections that read the same input (q, k and v of an attention; gate and up of an
// MLP) joined into one weight so that one matrix product computes them all; part i owns the output
// columns from the sum of the earlier widths on. After fusing, each separate layer's parameters are row
// slices of the fused arrays: memory is not doubled and the separate layers compute what they did.
// Packed Vortel layers (engine/vortel/vortel_linear.h, which depends on mx/ only) join their codes and
// statistics and run through the Vortel projection.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

class FusedProjection {
 public:
  // The group statistics of joined Vortel parts, float32 [O, K/128, 1] each.
  struct VortelStatistics {
    mx::array scale;
    mx::array meanQ;
    mx::array meanX;
  };

  // Nothing when the list is empty or the layers cannot be fused: different classes, input widths,
  // biased with unbiased, or quantized parts whose group size, bits, mode or quantization biases differ
  // (or that carry a per-tensor global scale, which one joined matrix cannot hold).
  static std::optional<FusedProjection> make(const std::vector<std::shared_ptr<mx::nn::Linear>>& linears);

  // x [..., K] → [..., sum of widths] (+ bias).
  mx::array operator()(const mx::array& x) const;

  mx::array weight;                 // dense [O, K]; quantized: the packed rows; Vortel: codes uint8 [O, K/2]
  std::optional<mx::array> scales;  // quantized only
  std::optional<mx::array> biases;  // quantized only, when the parts have them
  std::optional<VortelStatistics> vortel;  // Vortel only
  std::optional<mx::array> bias;    // the parts' additive biases, when present
  int64_t groupSize = 0;            // quantized: the parts' group size; Vortel 128; dense 0
  int64_t bits = 0;                 // quantized: the parts' bit width; Vortel 4; dense 0
  std::string mode = "affine";
  std::vector<int64_t> widths;  // output width of each part, in the given order
};

}  // namespace tamsel::engine
