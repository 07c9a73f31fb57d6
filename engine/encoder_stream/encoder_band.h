#pragma once
// EncoderBand: the attention band of a chunked encoder pass. A query chunk may attend to `left` chunks
// behind it and `right` chunks ahead of it; the band turns chunk lists into an additive mask.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mx/mx.h"

namespace tamsel::engine {

// One entry of a mask's query or key list: a chunk index and how many encoder rows it contributes.
struct BandChunk {
  int64_t chunk = 0;
  int64_t rows = 0;
};

struct EncoderBand {
  int64_t left = 0;   // >= 0
  int64_t right = 0;  // >= 0

  // Both counts must be >= 0 (a programming error otherwise).
  EncoderBand(int64_t left, int64_t right);

  // "left+right" (the band field of the policy text without its leading b); empty pieces between
  // the plus signs are dropped. Nothing for any other text.
  static std::optional<EncoderBand> parse(std::string_view text);

  // Whether a query chunk may attend to a key chunk: query - left <= key <= query + right.
  bool allows(int64_t query, int64_t key) const;

  // Additive float32 mask [1, 1, Q, K] (Q, K = the lists' row totals): 0 where the band allows the
  // key chunk, -inf over the whole block where it does not. The lists may come in any chunk order
  // (frozen ring slots, then the tail); columns follow the key list as given.
  mx::array mask(std::span<const BandChunk> queries, std::span<const BandChunk> keys) const;

  bool operator==(const EncoderBand&) const = default;
};

}  // namespace tamsel::engine
