#include "engine/encoder/frontend_reuse.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "mx/nn/activations.h"
#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/linalg.h"
#include "mx/ops/shape.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

using Marks = std::vector<bool>;

// Output columns of a 3-wide, stride-2 time axis with padding 1: column t reads 2t − 1 … 2t + 1.
template <class F>
void forInputs(int32_t t, int32_t inputs, F&& f) {
  for (int32_t j = std::max(2 * t - 1, 0); j <= std::min(2 * t + 1, inputs - 1); ++j) f(j);
}

// The time columns (frames) of two images [1, bins, frames, 1] whose values differ bit for bit.
Marks changedFrames(const mx::array& before, const mx::array& now) {
  const int32_t bins = now.shape(1), frames = now.shape(2);
  const size_t item = now.itemsize();
  const auto* a = static_cast<const unsigned char*>(before.raw_data());
  const auto* b = static_cast<const unsigned char*>(now.raw_data());
  Marks changed(size_t(frames), false);
  for (int32_t k = 0; k < bins; ++k)
    for (int32_t j = 0; j < frames; ++j) {
      const size_t at = (size_t(k) * size_t(frames) + size_t(j)) * item;
      if (!changed[size_t(j)] && std::memcmp(a + at, b + at, item) != 0) changed[size_t(j)] = true;
    }
  return changed;
}

// Output column t of convolution `conv` (3 × 3, stride 2) followed by GELU over `input` [1, h, w, c]:
// its three input columns, the time padding written out, [1, h', 1, c']. The same as the layer itself,
// given its weight already in float32 (conv2d converts it so on every call; the conversion is exact).
mx::array convColumn(const mx::nn::Conv2d& conv, const mx::array& weight32, const mx::array& input, int32_t t) {
  const int32_t width = input.shape(2), lo = 2 * t - 1, hi = 2 * t + 1;
  const int32_t from = std::max(lo, 0), to = std::min(hi, width - 1);
  mx::array window = mx::slice(input, {0, 0, from, 0}, {1, input.shape(1), to + 1, input.shape(3)});
  if (from > lo || to < hi) window = mx::pad(window, {{0, 0}, {0, 0}, {from - lo, hi - to}, {0, 0}});
  const mx::Dtype type = mx::promote_types(window.dtype(), conv.parameter("weight").dtype());
  mx::array y = mx::astype(mx::conv2d(window, weight32, conv.stride(), {conv.padding().first, 0}), type);
  if (const mx::array* bias = conv.find_parameter("bias")) y = mx::add(y, *bias);
  return mx::nn::gelu(y);
}

// `into` with time column t replaced by `column`.
mx::array writeColumn(mx::array into, const mx::array& column, int32_t t) {
  mx::Shape start{0, 0, t, 0}, stop{into.shape(0), into.shape(1), t + 1, into.shape(3)};
  return mx::slice_update(std::move(into), column, std::move(start), std::move(stop));
}

}  // namespace

const mx::array& FrontendReuse::weight32(const mx::nn::Conv2d& conv, int layer) {
  const mx::array& weight = conv.parameter("weight");
  auto& [source, converted] = weights32_[layer];
  if (!converted || !source || source->id() != weight.id()) {
    source = weight;
    converted = mx::astype(weight, mx::float32);
  }
  return *converted;
}

Qwen3AudioEncoder::Frontend FrontendReuse::run(const Qwen3AudioEncoder& encoder, const mx::array& chunks,
                                               std::int64_t firstChunk, std::optional<std::int64_t> lastChunkFrames) {
  const auto& config = encoder.config;
  TAMSEL_CHECK(chunks.ndim() == 4 && chunks.shape(0) == 1 && chunks.shape(2) == config.melBins &&
                   chunks.shape(3) == config.chunkFrames(),
               "FrontendReuse: chunks must be [1, N, melBins, 2 · nWindow]");
  TAMSEL_CHECK(!lastChunkFrames || *lastChunkFrames > 0, "FrontendReuse: lastChunkFrames must be positive");
  const int32_t n = chunks.shape(1), bins = chunks.shape(2), frames = chunks.shape(3);
  if (!reuse_) kept_.clear();
  std::erase_if(kept_, [&](const auto& entry) { return entry.first < firstChunk || entry.first >= firstChunk + n; });
  counts_ = {};
  const int64_t full = AudioEncoderConfig::rowsForFrames(frames);
  std::vector<mx::array> rows;
  for (int32_t i = 0; i < n; ++i) {
    const mx::array image =
        mx::contiguous(mx::reshape(mx::slice(chunks, {0, i, 0, 0}, {1, i + 1, bins, frames}), {1, bins, frames, 1}));
    const bool last = i == n - 1 && lastChunkFrames && *lastChunkFrames < frames;
    rows.push_back(update(encoder, kept_[firstChunk + i], image,
                          last ? AudioEncoderConfig::rowsForFrames(*lastChunkFrames) : full));
  }
  return {n == 1 ? rows.front() : mx::concatenate(std::move(rows), 1), full};
}

mx::array FrontendReuse::update(const Qwen3AudioEncoder& encoder, Kept& kept, const mx::array& image,
                                std::int64_t keptRows) {
  int32_t widths[4] = {image.shape(2), 0, 0, 0};
  for (int layer = 0; layer < 3; ++layer) widths[layer + 1] = (widths[layer] - 1) / 2 + 1;
  // The columns each convolution needs for the kept rows.
  Marks need[3];
  need[2].assign(size_t(widths[3]), false);
  std::fill_n(need[2].begin(), keptRows, true);
  for (int layer = 1; layer >= 0; --layer) {
    need[layer].assign(size_t(widths[layer + 1]), false);
    for (int32_t t = 0; t < widths[layer + 2]; ++t)
      if (need[layer + 1][size_t(t)]) forInputs(t, widths[layer + 1], [&](int32_t j) { need[layer][size_t(j)] = true; });
  }

  Marks changed;
  if (kept.image && kept.image->dtype() == image.dtype()) {
    changed = changedFrames(*kept.image, image);
  } else {
    kept = Kept{};
    changed.assign(size_t(widths[0]), true);
  }
  kept.image = image;
  const mx::array* input = &image;
  for (int layer = 0; layer < 3; ++layer) {
    const mx::nn::Conv2d& conv = layer == 0 ? encoder.conv1() : layer == 1 ? encoder.conv2() : encoder.conv3();
    Marks& valid = kept.valid[layer];
    valid.resize(size_t(widths[layer + 1]), false);
    Marks next(valid.size(), false);
    for (int32_t t = 0; t < widths[layer + 1]; ++t) {
      forInputs(t, widths[layer], [&](int32_t j) {
        if (changed[size_t(j)]) valid[size_t(t)] = false;
      });
      if (need[layer][size_t(t)] && !valid[size_t(t)]) {
        const mx::array column = convColumn(conv, weight32(conv, layer), *input, t);
        auto& output = kept.conv[layer];
        if (!output) output = mx::zeros({1, column.shape(1), widths[layer + 1], column.shape(3)}, column.dtype());
        output = writeColumn(std::move(*output), column, t);
        valid[size_t(t)] = true;
        next[size_t(t)] = true;
        counts_.conv[layer].computed += 1;
      } else if (need[layer][size_t(t)]) {
        counts_.conv[layer].reused += 1;
      }
      // A column left stale counts as changed for the columns that read it.
      if (!valid[size_t(t)]) next[size_t(t)] = true;
    }
    changed = std::move(next);
    input = &*kept.conv[layer];
  }

  // One conv_out product over the chunk's steps; steps past the kept rows do not affect those rows.
  const auto changedRows = changed.begin() + kept.validRows;
  if (kept.validRows < keptRows || std::find(changed.begin(), changedRows, true) != changedRows) {
    kept.rows = encoder.stepRows(Qwen3AudioEncoder::flattenSteps(*kept.conv[2]), 0);
    kept.validRows = keptRows;
  }
  const mx::array& rows = *kept.rows;
  if (keptRows == rows.shape(1)) return rows;
  return mx::slice(rows, {0, 0, 0}, {1, int32_t(keptRows), rows.shape(2)});
}

}  // namespace tamsel::engine
