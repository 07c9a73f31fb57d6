#pragma once
// EncoderSpanCache: keys and values of up to maxChunks settled chunks, per encoder layer, that cached
// chunk encoding (encodeChunk) attends to, so that each chunk is encoded once with a bounded prefix
// and the cost of a pulse does not grow with the dictation.
#include <cstdint>
#include <optional>
#include <vector>

#include "mx/mx.h"

namespace tamsel::engine {

class EncoderSpanCache {
 public:
  // recursive: a chunk's cached keys are those computed while it attended to the cache; otherwise
  // they are recomputed with the chunk encoded alone.
  EncoderSpanCache(int64_t nLayers, int64_t maxChunks, bool recursive);

  // Back to empty.
  void reset();
  // Adds one chunk's keys and values ([1, nHeads, rows, headDim]) for one layer, dropping the oldest
  // chunk's rows when the cache would exceed maxChunks. `chunks` advances after all layers.
  void append(int64_t layer, const mx::array& k, const mx::array& v, int64_t rows);

  int64_t maxChunks;
  bool recursive;
  int64_t nextChunk = 0;               // chunks settled so far
  int64_t chunks = 0;                  // chunks held: min(maxChunks, chunks settled)
  std::optional<mx::array> settledRows;  // [1, 13, outputDim] of the chunk settled last
  std::vector<std::optional<mx::array>> k;  // per layer: [1, nHeads, chunks · 13, headDim], oldest first
  std::vector<std::optional<mx::array>> v;  // per layer, same layout
};

}  // namespace tamsel::engine
