#pragma once
// FrontendReuse: the encoder's conv front end for chunks that come back pass after pass (a stream's
// unsettled chunks, growing by a pulse at a time), recomputing only what changed. It keeps, for every
// chunk, the last input image and the outputs of the three convolutions, column by time column.
//
// Each time column of a convolution is computed on its own, always in the same form: the three input
// columns it reads (2t − 1 … 2t + 1, the time padding written out as zeros) through the layer, so a
// column's value depends on those inputs alone. (A product's rounding depends on where a row falls
// in it, so a column computed inside a wider product would not match the same column computed alone.)
// A column is computed again only when an input column it reads changed since it was computed, bit for
// bit, and only once a row that is kept needs it; a front-end row t thus follows its frames 8t − 7 …
// 8t + 7, new frames at the growing edge and frames a raised floor clipped. The rows of a chunk come
// from one conv_out product over its 13 steps. Recomputing everything (reuse off) runs the same
// columns, so reuse on and off give the same rows bit for bit; against chunkFrontend, which runs each
// layer as one product, they differ by the rounding of those products only.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/encoder/qwen3_audio_encoder.h"
#include "mx/mx.h"

namespace tamsel::engine {

class FrontendReuse {
 public:
  // Time columns a pass needed (of the rows it keeps), computed or reused, summed over its chunks:
  // per convolution (up to 50, 25 and 13 in a chunk; conv[2] are the front-end rows).
  struct Columns {
    std::int64_t computed = 0;
    std::int64_t reused = 0;
    bool operator==(const Columns&) const = default;
  };
  struct Counts {
    Columns conv[3];
    bool operator==(const Counts&) const = default;
  };

  // reuse false: every pass recomputes every column it needs (the same results, for comparison).
  explicit FrontendReuse(bool reuse = true) : reuse_(reuse) {}

  // The front end of a batch of 1, chunks [1, N, melBins, 2 · nWindow] whose chunk i is the stream's
  // chunk firstChunk + i, keeping the rows that cover real frames as chunkFrontend does. What is kept
  // of other chunks is dropped.
  Qwen3AudioEncoder::Frontend run(const Qwen3AudioEncoder& encoder, const mx::array& chunks, std::int64_t firstChunk,
                                  std::optional<std::int64_t> lastChunkFrames = std::nullopt);
  const Counts& lastCounts() const { return counts_; }
  bool reuses() const { return reuse_; }
  // Forgets every chunk (a new stream).
  void clear() { kept_.clear(); }

 private:
  struct Kept {
    std::optional<mx::array> image;  // [1, melBins, 2 · nWindow, 1]
    std::optional<mx::array> conv[3];
    std::vector<bool> valid[3];      // the column was computed from the current input
    std::optional<mx::array> rows;   // [1, 13, dModel]
    std::int64_t validRows = 0;      // rows [0, validRows) follow the current columns
  };
  mx::array update(const Qwen3AudioEncoder& encoder, Kept& kept, const mx::array& image, std::int64_t keptRows);
  // The convolution's weight in float32, converted once per weight array.
  const mx::array& weight32(const mx::nn::Conv2d& conv, int layer);

  bool reuse_;
  std::pair<std::optional<mx::array>, std::optional<mx::array>> weights32_[3];  // (source, float32 copy)
  std::map<std::int64_t, Kept> kept_;
  Counts counts_;
};

}  // namespace tamsel::engine
