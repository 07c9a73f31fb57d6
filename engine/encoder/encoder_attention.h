#pragma once
// The encoder's multi-head self-attention (biased projections), written as explicit products so that
// the same code serves a prefix of earlier rows' keys and values in the streaming passes.
#include <cstdint>
#include <optional>

#include "mx/core/array.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

// Keys and values of rows, [B, nHeads, rows, headDim].
struct EncoderKV {
  mx::array k;
  mx::array v;
};

// Parameters "q_proj", "k_proj", "v_proj", "out_proj": Linear dModel → dModel, each with a bias.
class EncoderAttention : public mx::nn::Module {
 public:
  EncoderAttention(std::int64_t dModel, std::int64_t nHeads);
  std::string type_name() const override { return "EncoderAttention"; }

  struct Output {
    mx::array out;  // [B, L, dModel]
    mx::array k;    // [B, nHeads, L, headDim]: this call's own rows, without the prefix
    mx::array v;
  };
  // softmax(q · keysᵀ · scale + mask) · values for x [B, L, dModel], the keys and values being the
  // prefix's (earlier rows) followed by x's own. mask: additive, broadcastable to
  // [B, nHeads, L, P + L], cast to the scores' type. Softmax in the scores' type.
  Output attend(const mx::array& x, const std::optional<EncoderKV>& prefix = std::nullopt,
                const std::optional<mx::array>& mask = std::nullopt) const;

  // The projections as currently installed (a loader may swap them for quantised forms).
  const mx::nn::Linear& wq() const { return *child<mx::nn::Linear>("q_proj"); }
  const mx::nn::Linear& wk() const { return *child<mx::nn::Linear>("k_proj"); }
  const mx::nn::Linear& wv() const { return *child<mx::nn::Linear>("v_proj"); }
  const mx::nn::Linear& wo() const { return *child<mx::nn::Linear>("out_proj"); }

  std::int64_t nHeads;
  std::int64_t headDim;  // dModel / nHeads
  float scale;           // headDim^(−1/2)

 private:
  // [B, L, dModel] → [B, nHeads, L, headDim]
  mx::array heads(const mx::array& x) const;
};

}  // namespace tamsel::engine
