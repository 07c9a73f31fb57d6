#pragma once
// What the tap decoder learns of one user's aim: per key, the summed offsets of accepted taps from
// the key's centre and their count. A key's expected offset starts at the global one and moves to
// the user's own mean as taps accumulate. A plain value with a JSON form; the host stores it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/os/json.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/fields.h"

namespace tamsel::swipe {

struct TapOffsets {
  static constexpr std::size_t kKeys = 26;

  std::int64_t schema = 1;
  std::vector<float> sumX = std::vector<float>(kKeys, 0.0f);  // Σ tap.x − centre.x, points, by key index
  std::vector<float> sumY = std::vector<float>(kKeys, 0.0f);
  std::vector<std::int64_t> count = std::vector<std::int64_t>(kKeys, 0);
  float shrinkage = 20;  // the global offset's weight, in taps
  float maxLearn = 18;   // the largest horizontal offset learned (points); vertical: 1.3 × this

  bool operator==(const TapOffsets&) const = default;

  // Keys outside 0 … 25 and offsets not strictly within the bounds (NaN included) are dropped.
  void learn(std::int64_t key, float offsetX, float offsetY);
  // The shrunk mean: (Σ + global·shrinkage) / (shrinkage + count).
  std::pair<float, float> offset(std::int64_t key, float globalX, float globalY) const;
  std::int64_t total() const;

  // Every member required; arrays of fewer than 26 entries are refused (dataCorrupted naming the member).
  static std::expected<TapOffsets, protocol::DecodeError> decode(std::string_view json);
  std::expected<std::string, platform::JSONWriteError> encode() const;

  static constexpr auto fields() {
    using T = TapOffsets;
    using protocol::field;
    return std::make_tuple(field("schema", &T::schema), field("sumX", &T::sumX), field("sumY", &T::sumY),
                           field("count", &T::count), field("shrinkage", &T::shrinkage),
                           field("maxLearn", &T::maxLearn));
  }
};

}  // namespace tamsel::swipe
