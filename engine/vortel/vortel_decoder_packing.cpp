// Qwen3Decoder's packed Vortel execution: the token embedding and the projections run from their codes.
#include "engine/decoder/qwen3_decoder.h"
#include "engine/vortel/vortel_joint.h"
#include "engine/vortel/vortel_linear.h"
#include "engine/vortel/vortel_packing.h"

namespace tamsel::engine {

std::expected<void, MLXPack::Failure> Qwen3Decoder::usePackedVortelEmbedding(VortelTower& weights) {
  const std::string base = "embed_tokens";
  if (!weights.contains(base + ".codes")) return {};
  if (!VortelJoint::wellFormed(weights, base) || !vortel::fitsLayer(*this, base, weights.at(base + ".codes"), vortel::Layer::embedding))
    return std::unexpected(MLXPack::Failure::format("Malformed VORTEL embedding"));
  const mx::array codes = weights.extract(base + ".codes").mapped();
  weights.insert_or_assign(base + ".weight", codes);
  auto embedding = std::make_shared<VortelEmbedding>(codes, weights.at(base + ".scale"), weights.at(base + ".mean_q"),
                                                     weights.at(base + ".mean_x"));
  return vortel::replaceLayers(*this, {{base, embedding}});
}

std::expected<std::vector<std::string>, MLXPack::Failure> Qwen3Decoder::usePackedVortelProjections(VortelTower& weights) {
  const std::vector<std::string> bases = VortelJoint::packedBases(weights);
  std::vector<std::pair<std::string, mx::nn::ModulePtr>> layers;
  for (const std::string& base : bases) {
    if (!VortelJoint::wellFormed(weights, base) || !vortel::fitsLayer(*this, base, weights.at(base + ".codes"), vortel::Layer::linear))
      return std::unexpected(MLXPack::Failure::format("Malformed VORTEL projection: " + base));
    const mx::array codes = weights.extract(base + ".codes").mapped();
    weights.insert_or_assign(base + ".weight", codes);
    layers.push_back({base, std::make_shared<VortelLinear>(codes, std::nullopt, weights.at(base + ".scale"),
                                                           weights.at(base + ".mean_q"), weights.at(base + ".mean_x"))});
  }
  if (auto done = vortel::replaceLayers(*this, layers); !done) return std::unexpected(done.error());
  return bases;
}

}  // namespace tamsel::engine
