#pragma once
// The few-row 8-bit product of streaming decoding: "tamsel_batched_qmv8_g64" multiplies 2 to 8 input
// rows with an 8-bit, group-64, affine-quantized weight in one pass over the weights (each code byte is
// read once and applied to every row; a group's bias enters through the sum of its inputs).
// BatchedQuantizedLinear uses it when the shapes allow and the switch is on, and is mlx's quantized
// linear layer otherwise.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "engine/decoder/qwen_transformer_block.h"
#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

namespace BatchedQMV {
// Process-wide switch, off at start; the streaming-captions settings and the check set it.
extern std::atomic<bool> enabled;
// x [M, K] with 2 ≤ M ≤ 8, K a multiple of 256; w uint32 [N, K/4] (four codes a word, the first in the
// lowest byte), scales and biases [N, K/64], N a multiple of 8. Returns [M, N] in x's type.
mx::array apply(const mx::array& x, const mx::array& w, const mx::array& scales, const mx::array& biases);
// Whether the kernel beats mx's quantized product on the kernel path this process runs. Measured at
// 2, 4 and 8 rows on the decoder's three product shapes (bench/batched_qmv_bench): mx's product is 2 to
// 3 times faster on its AVX2 and AVX-512 paths at every one of them, and 7 to 10 times slower on its
// portable path, so the choice follows the path.
bool pays();
}  // namespace BatchedQMV

class BatchedQuantizedLinear : public mx::nn::QuantizedLinear {
 public:
  using QuantizedLinear::QuantizedLinear;
  std::string type_name() const override { return "BatchedQuantizedLinear"; }
  // The kernel for affine 8-bit g64 weights with biases, 2…8 rows, K % 256 = 0 and N % 8 = 0 while the
  // switch is on and the kernel pays; mlx's quantized product otherwise.
  mx::array operator()(const mx::array& x) const override;
};

// Swaps every quantized linear layer below `module` (that is not already batched) for a
// BatchedQuantizedLinear over the same parameters, in one update.
void useBatchedQMV(mx::nn::Module& module);

// Compares the kernel with mlx's product on every batched layer of a decoder layer, one line per layer
// ("<path> rows <n>: max |Δ| <d>, max |y| <y>"), and leaves the switch on when it checked any layer.
std::string checkBatchedQMV(const QwenTransformerBlock& firstLayer, int rows);

}  // namespace tamsel::engine
