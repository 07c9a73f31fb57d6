#include "engine/encoder_stream/encoder_band.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/encoder_stream/decimal_field.h"
#include "platform/base/check.h"

namespace tamsel::engine {

EncoderBand::EncoderBand(int64_t left, int64_t right) : left(left), right(right) {
  TAMSEL_CHECK(left >= 0 && right >= 0, "EncoderBand: left and right must be >= 0");
}

std::optional<EncoderBand> EncoderBand::parse(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t plus = std::min(text.find('+', start), text.size());
    if (plus > start) pieces.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (pieces.size() != 2) return std::nullopt;
  const auto left = parseDecimalField(pieces[0]);
  const auto right = parseDecimalField(pieces[1]);
  if (!left || !right || *left < 0 || *right < 0) return std::nullopt;
  return EncoderBand(*left, *right);
}

bool EncoderBand::allows(int64_t query, int64_t key) const {
  // Compared as differences so that chunk indices near the 64-bit ends cannot overflow.
  if (key < query) return static_cast<uint64_t>(query) - static_cast<uint64_t>(key) <= static_cast<uint64_t>(left);
  return static_cast<uint64_t>(key) - static_cast<uint64_t>(query) <= static_cast<uint64_t>(right);
}

namespace {

int64_t rowTotal(std::span<const BandChunk> entries) {
  int64_t total = 0;
  for (const BandChunk& entry : entries) {
    TAMSEL_CHECK(entry.rows >= 0, "EncoderBand.mask: a chunk's row count is negative");
    TAMSEL_CHECK(!__builtin_add_overflow(total, entry.rows, &total), "EncoderBand.mask: row total overflows");
  }
  return total;
}

}  // namespace

mx::array EncoderBand::mask(std::span<const BandChunk> queries, std::span<const BandChunk> keys) const {
  const int64_t q = rowTotal(queries);
  const int64_t k = rowTotal(keys);
  int64_t elements = 0;
  TAMSEL_CHECK(!__builtin_mul_overflow(q, k, &elements) && q <= INT32_MAX && k <= INT32_MAX,
               "EncoderBand.mask: the mask's size overflows");
  mx::array out = mx::zeros({1, 1, static_cast<int32_t>(q), static_cast<int32_t>(k)}, mx::float32);
  float* values = out.data<float>();
  constexpr float blocked = -std::numeric_limits<float>::infinity();
  int64_t row = 0;
  for (const BandChunk& query : queries) {
    int64_t column = 0;
    for (const BandChunk& key : keys) {
      if (!allows(query.chunk, key.chunk)) {
        for (int64_t r = row; r < row + query.rows; ++r) {
          std::fill_n(values + r * k + column, key.rows, blocked);
        }
      }
      column += key.rows;
    }
    row += query.rows;
  }
  return out;
}

}  // namespace tamsel::engine
