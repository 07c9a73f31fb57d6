#include "engine/vortel/vortel_decoder_weights.h"

#include <bit>
#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/vortel/vortel_decode.h"
#include "engine/vortel/vortel_joint.h"
#include "platform/os/crypto.h"

namespace tamsel::engine::VortelDecoderWeights {

namespace {

MLXPack::Failure failure(std::string message) { return MLXPack::Failure::format(std::move(message)); }

bool allFinite(std::span<const float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The hash object of the metadata: a non-empty JSON object of text to text.
std::expected<std::map<std::string, std::string>, MLXPack::Failure> hashes(const VortelMetadata& metadata,
                                                                           const std::string& key) {
  const auto found = metadata.find(key);
  if (found == metadata.end()) return std::unexpected(failure("Missing complete VORTEL reconstruction hashes"));
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(found->second);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(failure(e.what()));
  }
  std::map<std::string, std::string> out;
  if (json.is_object())
    for (const auto& [name, value] : json.items()) {
      if (!value.is_string()) return std::unexpected(failure("Missing complete VORTEL reconstruction hashes"));
      out.emplace(name, value.get<std::string>());
    }
  if (out.empty()) return std::unexpected(failure("Missing complete VORTEL reconstruction hashes"));
  return out;
}

}  // namespace

std::expected<Reconstruction, MLXPack::Failure> reconstruct(std::span<const uint8_t> codes, std::span<const float> scale,
                                                            std::span<const float> meanQ, std::span<const float> meanX) {
  const size_t n = codes.size(), groups = n / 64;
  if (n == 0 || n % 64 != 0 || scale.size() != groups || meanQ.size() != groups || meanX.size() != groups ||
      !allFinite(scale) || !allFinite(meanQ) || !allFinite(meanX))
    return std::unexpected(failure("Invalid VORTEL group coefficients"));
  Reconstruction r;
  r.bits.resize(2 * n);
  r.values.resize(2 * n);
  for (size_t j = 0; j < n; ++j) {
    const size_t g = j / 64;
    for (uint32_t half = 0; half < 2; ++half) {
      const uint32_t q = half == 0 ? codes[j] & 15u : codes[j] >> 4;
      const float t2 = vortel::decodedValue(q, scale[g], meanQ[g], meanX[g]);
      const uint16_t bits = vortel::bfloat16Bits(t2);
      const float value = vortel::widened(bits);
      // t2 must be finite; so must its rounding (a value near the float32 limit rounds to infinity).
      if (!std::isfinite(t2) || !std::isfinite(value)) return std::unexpected(failure("Nonfinite VORTEL reconstruction"));
      r.bits[2 * j + half] = bits;
      r.values[2 * j + half] = value;
    }
  }
  return r;
}

std::string digest(std::span<const uint16_t> bits) {
  static_assert(std::endian::native == std::endian::little, "digests cover little-endian 16-bit values");
  const auto bytes = std::as_bytes(bits);
  return platform::hexText(platform::sha256(
      {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
}

std::expected<VortelTower, MLXPack::Failure> expand(const VortelTower& weights, const VortelMetadata& metadata,
                                                    const std::string& hashesKey, const std::string& prefix) {
  auto expected = hashes(metadata, hashesKey);
  if (!expected) return std::unexpected(expected.error());
  auto layout = VortelJoint::columns(metadata);
  if (!layout) return std::unexpected(layout.error());
  const std::vector<std::string> bases = VortelJoint::packedBases(weights);
  std::set<std::string> inventory, keys;
  for (const auto& base : bases) inventory.insert(base + ".weight");
  for (const auto& [name, _] : *expected) keys.insert(name);
  if (inventory != keys) return std::unexpected(failure("Incomplete VORTEL projection inventory"));

  VortelTower out = weights;
  for (const std::string& base : bases) {
    if (!VortelJoint::wellFormed(weights, base)) return std::unexpected(failure("Malformed VORTEL projection: " + base));
    const mx::array& codes = weights.at(base + ".codes");
    const std::vector<uint8_t> bytes = codes.to_vector<uint8_t>();
    const std::vector<float> scale = weights.at(base + ".scale").to_vector<float>(),
                             meanQ = weights.at(base + ".mean_q").to_vector<float>(),
                             meanX = weights.at(base + ".mean_x").to_vector<float>();
    auto r = reconstruct(bytes, scale, meanQ, meanX);
    if (!r) return std::unexpected(r.error());

    const int64_t O = codes.shape(0), width = 2 * static_cast<int64_t>(codes.shape(1));
    int64_t kept = width;
    const auto joint = layout->find(prefix + base + ".weight");
    if (joint != layout->end()) {
      if (!VortelJoint::geometryFits(joint->second, O, codes.shape(1)))
        return std::unexpected(failure("VORTEL convolution geometry: " + base));
      kept = joint->second.columns;
      for (int64_t o = 0; o < O; ++o)
        for (int64_t c = 0; c < kept; ++c) {
          r->bits[o * kept + c] = r->bits[o * width + c];
          r->values[o * kept + c] = r->values[o * width + c];
        }
      r->bits.resize(O * kept);
      r->values.resize(O * kept);
    }
    const std::string& hash = expected->at(base + ".weight");
    if (digest(r->bits) != hash) return std::unexpected(failure("VORTEL BF16 reconstruction hash mismatch: " + base));

    const mx::Shape dense{static_cast<int32_t>(O), static_cast<int32_t>(kept)};
    mx::array weight = mx::astype(mx::array(r->values.begin(), dense, mx::float32), mx::bfloat16);
    weight.eval();
    const std::vector<uint16_t> cast(weight.data<uint16_t>(), weight.data<uint16_t>() + weight.size());
    if (digest(cast) != hash) return std::unexpected(failure("VORTEL MLX cast changed candidate values: " + base));
    if (joint != layout->end()) {
      mx::Shape shape;
      for (int64_t d : joint->second.shape) shape.push_back(static_cast<int32_t>(d));
      weight = mx::contiguous(mx::transpose(mx::reshape(weight, shape), {0, 2, 3, 1}));
    }
    for (const char* part : {".codes", ".scale", ".mean_q", ".mean_x"}) out.erase(base + part);
    out.insert_or_assign(base + ".weight", weight);
  }
  return out;
}

}  // namespace tamsel::engine::VortelDecoderWeights
