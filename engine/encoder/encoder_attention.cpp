#include "engine/encoder/encoder_attention.h"

#include <cmath>
#include <memory>

#include "platform/base/check.h"
#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/linalg.h"
#include "mx/ops/reduction.h"
#include "mx/ops/shape.h"

namespace tamsel::engine {

EncoderAttention::EncoderAttention(std::int64_t dModel, std::int64_t nHeads_)
    : nHeads(nHeads_), headDim(dModel / nHeads_), scale(std::pow(static_cast<float>(dModel / nHeads_), -0.5f)) {
  TAMSEL_CHECK(nHeads_ > 0 && dModel % nHeads_ == 0, "encoder attention: dModel must split into the heads");
  const int d = static_cast<int>(dModel);
  set_child("q_proj", std::make_shared<mx::nn::Linear>(d, d, true));
  set_child("k_proj", std::make_shared<mx::nn::Linear>(d, d, true));
  set_child("v_proj", std::make_shared<mx::nn::Linear>(d, d, true));
  set_child("out_proj", std::make_shared<mx::nn::Linear>(d, d, true));
}

mx::array EncoderAttention::heads(const mx::array& x) const {
  return mx::transpose(
      mx::reshape(x, {x.shape(0), x.shape(1), static_cast<int32_t>(nHeads), static_cast<int32_t>(headDim)}),
      {0, 2, 1, 3});
}

EncoderAttention::Output EncoderAttention::attend(const mx::array& x, const std::optional<EncoderKV>& prefix,
                                                  const std::optional<mx::array>& mask) const {
  const auto q = heads(wq()(x));
  auto k = heads(wk()(x));
  auto v = heads(wv()(x));
  const auto keys = prefix ? mx::concatenate({prefix->k, k}, 2) : k;
  const auto values = prefix ? mx::concatenate({prefix->v, v}, 2) : v;
  auto scores = mx::matmul(q, mx::swapaxes(keys, 2, 3)) * scale;
  if (mask) scores = scores + mx::astype(*mask, scores.dtype());
  const auto weights = mx::softmax(scores, -1, false);
  const auto mixed = mx::transpose(mx::matmul(weights, values), {0, 2, 1, 3});
  const auto out = wo()(mx::reshape(mixed, {x.shape(0), x.shape(1), static_cast<int32_t>(nHeads * headDim)}));
  return {out, std::move(k), std::move(v)};
}

}  // namespace tamsel::engine
