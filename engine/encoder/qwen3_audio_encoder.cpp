#include "engine/encoder/qwen3_audio_encoder.h"

#include <algorithm>

#include "engine/encoder/block_attention_mask.h"
#include "mx/nn/activations.h"
#include "platform/base/check.h"
#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/shape.h"

namespace tamsel::engine {
namespace {

int32_t i32(std::int64_t v) { return static_cast<int32_t>(v); }

std::shared_ptr<mx::nn::Conv2d> downsampling(std::int64_t in, std::int64_t out) {
  return std::make_shared<mx::nn::Conv2d>(i32(in), i32(out), std::pair{3, 3}, std::pair{2, 2}, std::pair{1, 1});
}

}  // namespace

Qwen3AudioEncoder::Qwen3AudioEncoder(const AudioEncoderConfig& config_)
    : config(config_), positionalEmbedding((2 * config_.nWindow - 1) / 8 + 101, config_.dModel) {
  const std::int64_t c = config.dsHiddenSize, d = config.dModel;
  set_child("conv2d1", downsampling(1, c));
  set_child("conv2d2", downsampling(c, c));
  set_child("conv2d3", downsampling(c, c));
  set_child("conv_out", std::make_shared<mx::nn::Linear>(i32(c * config.frontendFrequencies()), i32(d), false));
  std::vector<mx::nn::ModulePtr> blocks;
  for (std::int64_t i = 0; i < config.nLayers; ++i) {
    blocks.push_back(std::make_shared<EncoderTransformerBlock>(d, config.nHeads, config.ffnDim));
  }
  set_children("layers", std::move(blocks));
  set_child("ln_post", std::make_shared<mx::nn::LayerNorm>(i32(d), 1e-5f));
  set_child("proj1", std::make_shared<mx::nn::Linear>(i32(d), i32(d), true));
  set_child("proj2", std::make_shared<mx::nn::Linear>(i32(d), i32(config.outputDim), true));
}

std::vector<std::shared_ptr<EncoderTransformerBlock>> Qwen3AudioEncoder::layers() const {
  std::vector<std::shared_ptr<EncoderTransformerBlock>> out;
  for (const auto& m : child_list("layers")) out.push_back(std::static_pointer_cast<EncoderTransformerBlock>(m));
  return out;
}

mx::array Qwen3AudioEncoder::convLayer(int index, const mx::array& x,
                                       std::optional<std::pair<int, int>> padding) const {
  TAMSEL_CHECK(index >= 0 && index < 3, "encoder front end: there are three convolutions");
  const mx::nn::Conv2d& conv = index == 0 ? conv1() : index == 1 ? conv2() : conv3();
  return mx::nn::gelu(padding ? conv(x, *padding) : conv(x));
}

mx::array Qwen3AudioEncoder::flattenSteps(const mx::array& x) {
  const int32_t n = x.shape(0), freqs = x.shape(1), steps = x.shape(2), channels = x.shape(3);
  return mx::reshape(mx::transpose(x, {0, 2, 3, 1}), {n, steps, channels * freqs});
}

mx::array Qwen3AudioEncoder::convStack(const mx::array& images) const {
  return flattenSteps(convLayer(2, convLayer(1, convLayer(0, images))));  // from [n, 16, 13, C]
}

mx::array Qwen3AudioEncoder::stepRows(const mx::array& steps, std::int64_t first) const {
  const auto rows = convOut()(steps);
  const int32_t begin = i32(first), end = begin + rows.shape(1);
  TAMSEL_CHECK(begin >= 0 && end <= positionalEmbedding.embedding.shape(0), "encoder front end: steps past the positions");
  const auto positions = mx::slice(positionalEmbedding.embedding, {begin, 0}, {end, i32(config.dModel)});
  return rows + mx::astype(positions, rows.dtype());
}

Qwen3AudioEncoder::Frontend Qwen3AudioEncoder::chunkFrontend(const mx::array& chunks,
                                                             std::optional<std::int64_t> lastChunkFrames) const {
  TAMSEL_CHECK(chunks.ndim() == 4 && chunks.shape(2) == config.melBins && chunks.shape(3) == config.chunkFrames(),
               "encoder front end: chunks must be [B, N, melBins, 2 · nWindow]");
  TAMSEL_CHECK(!lastChunkFrames || *lastChunkFrames > 0, "encoder front end: lastChunkFrames must be positive");
  const int32_t b = chunks.shape(0), n = chunks.shape(1);
  const auto images = mx::reshape(chunks, {b * n, i32(config.melBins), i32(config.chunkFrames()), 1});
  auto rows = stepRows(convStack(images), 0);  // [B · N, 13, dModel]
  const int32_t perChunk = rows.shape(1);
  rows = mx::reshape(rows, {b, n * perChunk, i32(config.dModel)});
  if (lastChunkFrames && *lastChunkFrames < config.chunkFrames()) {
    const auto kept = i32(perChunk * (n - 1) + AudioEncoderConfig::rowsForFrames(*lastChunkFrames));
    rows = mx::slice(rows, {0, 0, 0}, {b, kept, i32(config.dModel)});
  }
  return {rows, perChunk};
}

mx::array Qwen3AudioEncoder::outputHead(const mx::array& x) const { return proj2()(mx::nn::gelu(proj1()(lnPost()(x)))); }

mx::array Qwen3AudioEncoder::operator()(const mx::array& mel, std::optional<std::int64_t> windowRows) const {
  TAMSEL_CHECK(mel.ndim() == 3 && mel.shape(1) == config.melBins, "encoder: mel must be [1, melBins, T]");
  TAMSEL_CHECK(!windowRows || *windowRows > 0, "encoder: windowRows must be positive");
  const std::int64_t frames = mel.shape(2), chunk = config.chunkFrames();
  TAMSEL_CHECK(frames > 0, "encoder: an empty spectrogram");
  const std::int64_t n = (frames + chunk - 1) / chunk;
  const int32_t bins = i32(config.melBins);

  // Zero-pad the last chunk (the value 0, not the log-mel floor) and stack the chunks as images. A lone
  // chunk is not padded: the official code pads chunks to the longest of the clip, and the convolutions
  // of a padded one see its padding's activations instead of their own zero padding.
  const std::int64_t width = n == 1 ? frames : chunk;
  auto clip = mx::slice(mel, {0, 0, 0}, {1, bins, i32(frames)});
  clip = mx::pad(mx::reshape(clip, {bins, i32(frames)}), {{0, 0}, {0, i32(n * width - frames)}});
  const auto images = mx::reshape(mx::transpose(mx::reshape(clip, {bins, i32(n), i32(width)}), {1, 0, 2}),
                                  {i32(n), bins, i32(width), 1});
  auto rows = convOut()(convStack(images));  // [n, 13, dModel]
  const int32_t perChunk = rows.shape(1);
  // Positions as stored: with half-precision activations the rest of this pass runs in float32.
  rows = rows + mx::slice(positionalEmbedding.embedding, {0, 0}, {perChunk, i32(config.dModel)});

  // Only rows that cover real audio enter the transformer.
  std::vector<mx::array> kept;
  std::int64_t total = 0, widest = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t keep = AudioEncoderConfig::rowsForFrames(std::min(chunk, frames - i * chunk));
    kept.push_back(mx::slice(rows, {i32(i), 0, 0}, {i32(i + 1), i32(keep), i32(config.dModel)}));
    total += keep;
    widest = std::max(widest, keep);
  }
  auto x = mx::concatenate(std::move(kept), 1);  // [1, R, dModel]

  const std::int64_t window = windowRows.value_or(widest * config.maxSpanChunks());
  std::vector<std::int64_t> bounds;
  for (std::int64_t s = 0; s < total; s += window) bounds.push_back(s);
  bounds.push_back(total);
  const auto mask = createBlockAttentionMask(total, bounds);
  for (const auto& layer : layers()) x = (*layer)(x, mask);
  return outputHead(x);
}

}  // namespace tamsel::engine
