#include "mx/ops/random.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "mx/core/convert.h"
#include "mx/core/special.h"
#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/shape.h"

namespace tamsel::mx::random {

namespace {

inline uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

// Threefry-2x32 with 20 rounds.
std::pair<uint32_t, uint32_t> threefry(uint32_t k0, uint32_t k1, uint32_t c0, uint32_t c1) {
  static constexpr int R[8] = {13, 15, 26, 6, 17, 29, 16, 24};
  uint32_t ks[3] = {k0, k1, 0x1BD11BDAu ^ k0 ^ k1};
  uint32_t x0 = c0 + ks[0], x1 = c1 + ks[1];
  for (int i = 0; i < 5; ++i) {
    for (int r = 0; r < 4; ++r) {
      x0 += x1;
      x1 = rotl(x1, R[(i % 2) * 4 + r]);
      x1 ^= x0;
    }
    x0 += ks[(i + 1) % 3];
    x1 += ks[(i + 2) % 3] + uint32_t(i + 1);
  }
  return {x0, x1};
}

struct GlobalKey {
  std::mutex mutex;
  uint64_t seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  uint64_t draws = 0;
};

GlobalKey& global() {
  static GlobalKey g;
  return g;
}

std::pair<uint32_t, uint32_t> key_words(const std::optional<array>& key) {
  if (!key) {
    GlobalKey& g = global();
    std::lock_guard lock(g.mutex);
    // A fresh key per call derived from the seed and a draw counter.
    auto [a, b] = threefry(uint32_t(g.seed >> 32), uint32_t(g.seed), uint32_t(g.draws >> 32), uint32_t(g.draws));
    ++g.draws;
    return {a, b};
  }
  if (key->dtype() != uint32 || key->size() != 2) fail("[random] Expected a key of shape (2,) and type uint32.");
  std::vector<uint32_t> k = key->to_vector<uint32_t>();
  return {k[0], k[1]};
}

// n 32-bit words for a key: word i comes from counter pair (i / 2, 0).
std::vector<uint32_t> words(size_t n, std::pair<uint32_t, uint32_t> k) {
  std::vector<uint32_t> out(n);
  for (size_t i = 0; i < n; i += 2) {
    auto [a, b] = threefry(k.first, k.second, uint32_t(i / 2), uint32_t((i / 2) >> 32));
    out[i] = a;
    if (i + 1 < n) out[i + 1] = b;
  }
  return out;
}

}  // namespace

array key(uint64_t seed) {
  return array({uint32_t(seed >> 32), uint32_t(seed)}, uint32);
}

void seed(uint64_t s) {
  GlobalKey& g = global();
  std::lock_guard lock(g.mutex);
  g.seed = s;
  g.draws = 0;
}

array split(const array& k, int num) {
  std::vector<uint32_t> w = words(size_t(num) * 2, key_words(k));
  return array(w.begin(), {num, 2}, uint32);
}

std::pair<array, array> split(const array& k) {
  array keys = random::split(k, 2);
  return {copy(keys[0]), copy(keys[1])};
}

array bits(const Shape& shape, int width, const std::optional<array>& key, StreamOrDevice) {
  size_t n = shape_size(shape);
  std::vector<uint32_t> w = words(n, key_words(key));
  if (width == 4) return array(w.begin(), shape, uint32);
  if (width == 2) {
    array out = array::empty(shape, uint16);
    for (size_t i = 0; i < n; ++i) out.data<uint16_t>()[i] = uint16_t(w[i] >> 16);
    return out;
  }
  if (width == 1) {
    array out = array::empty(shape, uint8);
    for (size_t i = 0; i < n; ++i) out.data<uint8_t>()[i] = uint8_t(w[i] >> 24);
    return out;
  }
  fail("[bits] Width must be 1, 2 or 4, got " + std::to_string(width) + ".");
}

array uniform(const array& low, const array& high, const Shape& shape, Dtype dtype, const std::optional<array>& key,
              StreamOrDevice s) {
  if (!is_floating(dtype)) fail("[uniform] Can only generate uniform numbers with real floating point type.");
  size_t n = shape_size(shape);
  std::vector<uint32_t> w = words(n, key_words(key));
  array u = array::empty(shape, float32);
  float* p = u.data<float>();
  for (size_t i = 0; i < n; ++i) p[i] = float(w[i] >> 8) * (1.0f / 16777216.0f);
  array lo = astype(low, float32), hi = astype(high, float32);
  array out = add(multiply(u, subtract(hi, lo, s), s), lo, s);
  out = minimum(out, broadcast_to(hi, out.shape()), s);
  return astype(out, dtype);
}

array uniform(const Shape& shape, Dtype dtype, const std::optional<array>& key, StreamOrDevice s) {
  return uniform(array(0.0f), array(1.0f), shape, dtype, key, s);
}

array normal(const Shape& shape, Dtype dtype, float loc, float scale, const std::optional<array>& key,
             StreamOrDevice) {
  if (!is_floating(dtype)) fail("[normal] Can only generate normal numbers with real floating point type.");
  size_t n = shape_size(shape);
  std::vector<uint32_t> w = words(n, key_words(key));
  array out = array::empty(shape, float32);
  float* p = out.data<float>();
  for (size_t i = 0; i < n; ++i) {
    double u = (double(w[i] >> 8) + 0.5) / 16777216.0 * 2.0 - 1.0;  // in (-1, 1)
    // One Newton step: on this grid of 2^24 inputs its float is the same as two steps' for every
    // input (checked over all of them once; ops_test keeps the tails and a stride), at half the
    // cost of drawing a test's random weights.
    double z = std::sqrt(2.0) * detail::erfinv_double(u, 1);
    p[i] = float(z) * scale + loc;
  }
  return astype(out, dtype);
}

array normal(const Shape& shape, Dtype dtype, const std::optional<array>& key, StreamOrDevice s) {
  return normal(shape, dtype, 0.0f, 1.0f, key, s);
}

array randint(int low, int high, const Shape& shape, Dtype dtype, const std::optional<array>& key, StreamOrDevice) {
  if (high <= low) return zeros(shape, dtype);
  size_t n = shape_size(shape);
  std::vector<uint32_t> w = words(n, key_words(key));
  std::vector<int64_t> v(n);
  uint64_t span = uint64_t(int64_t(high) - low);
  for (size_t i = 0; i < n; ++i) v[i] = low + int64_t(uint64_t(w[i]) % span);
  return array(v.begin(), shape, dtype);
}

array bernoulli(float p, const Shape& shape, const std::optional<array>& key, StreamOrDevice s) {
  return less(uniform(shape, float32, key, s), array(p), s);
}

}  // namespace tamsel::mx::random
