#pragma once
// Test fixture: random packed Vortel matrices and their dense float32 forms.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/vortel/vortel_decoder_weights.h"
#include "mx/mx.h"

namespace tamsel::engine::testing {

struct Packed {
  mx::array codes;  // uint8 [O, K/2]
  mx::array scale, meanQ, meanX;  // float32 [O, K/128, 1]
  int O() const { return codes.shape(0); }
  int K() const { return 2 * codes.shape(1); }
};

// Random codes and group statistics of the magnitudes a trained matrix has.
inline Packed randomPacked(int O, int K, uint64_t seed) {
  const auto keys = mx::random::split(mx::random::key(seed), 4);
  const mx::Shape stats{O, K / 128, 1};
  return {mx::astype(mx::random::randint(0, 256, {O, K / 2}, mx::int32, keys[0]), mx::uint8),
          mx::random::normal(stats, mx::float32, 0.0f, 0.02f, keys[1]),
          mx::random::uniform(mx::array(4.0f), mx::array(11.0f), stats, mx::float32, keys[2]),
          mx::random::normal(stats, mx::float32, 0.0f, 0.01f, keys[3])};
}

inline VortelDecoderWeights::Reconstruction hostReconstruction(const Packed& p) {
  auto r = VortelDecoderWeights::reconstruct(p.codes.to_vector<uint8_t>(), p.scale.to_vector<float>(),
                                             p.meanQ.to_vector<float>(), p.meanX.to_vector<float>());
  EXPECT_TRUE(r.has_value());
  return r ? *r : VortelDecoderWeights::Reconstruction{};
}

// The reconstructed matrix as float32 [O, K].
inline mx::array dense(const Packed& p) {
  const auto r = hostReconstruction(p);
  return mx::array(r.values.begin(), {p.O(), p.K()}, mx::float32);
}

inline void addPacked(VortelTower& tower, const std::string& base, const Packed& p) {
  tower.insert_or_assign(base + ".codes", p.codes);
  tower.insert_or_assign(base + ".scale", p.scale);
  tower.insert_or_assign(base + ".mean_q", p.meanQ);
  tower.insert_or_assign(base + ".mean_x", p.meanX);
}

}  // namespace tamsel::engine::testing
