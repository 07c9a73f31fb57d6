// Packed Vortel execution of the decoder and the audio encoder: projections (and the decoder's token
// embedding) run from their codes, joint convolution kernels come back dense.
#include "engine/model/vortel_execution.h"

#include "engine/vortel/vortel_joint.h"
#include "engine/vortel/vortel_linear.h"
#include "engine/vortel/vortel_packing.h"

namespace tamsel::engine {

std::expected<void, MLXPack::Failure> usePackedVortelEmbedding(Qwen3Decoder& decoder, VortelTower& weights) {
  const std::string base = "embed_tokens";
  if (!weights.contains(base + ".codes")) return {};
  if (!VortelJoint::wellFormed(weights, base) || !vortel::fitsLayer(decoder, base, weights.at(base + ".codes"), vortel::Layer::embedding))
    return std::unexpected(MLXPack::Failure::format("Malformed VORTEL embedding"));
  const mx::array codes = weights.extract(base + ".codes").mapped();
  weights.insert_or_assign(base + ".weight", codes);
  auto embedding = std::make_shared<VortelEmbedding>(codes, weights.at(base + ".scale"), weights.at(base + ".mean_q"),
                                                     weights.at(base + ".mean_x"));
  return vortel::replaceLayers(decoder, {{base, embedding}});
}

std::expected<std::vector<std::string>, MLXPack::Failure> usePackedVortelProjections(Qwen3Decoder& decoder,
                                                                                      VortelTower& weights) {
  const std::vector<std::string> bases = VortelJoint::packedBases(weights);
  std::vector<std::pair<std::string, mx::nn::ModulePtr>> layers;
  for (const std::string& base : bases) {
    if (!VortelJoint::wellFormed(weights, base) || !vortel::fitsLayer(decoder, base, weights.at(base + ".codes"), vortel::Layer::linear))
      return std::unexpected(MLXPack::Failure::format("Malformed VORTEL projection: " + base));
    const mx::array codes = weights.extract(base + ".codes").mapped();
    weights.insert_or_assign(base + ".weight", codes);
    layers.push_back({base, std::make_shared<VortelLinear>(codes, std::nullopt, weights.at(base + ".scale"),
                                                           weights.at(base + ".mean_q"), weights.at(base + ".mean_x"))});
  }
  if (auto done = vortel::replaceLayers(decoder, layers); !done) return std::unexpected(done.error());
  return bases;
}

std::expected<std::vector<std::string>, MLXPack::Failure> usePackedVortel(
    Qwen3AudioEncoder& encoder, VortelTower& weights, const std::map<std::string, VortelJoint::Columns>& columns) {
  std::vector<std::string> listed;
  std::vector<std::pair<std::string, mx::nn::ModulePtr>> layers;
  for (const std::string& base : VortelJoint::packedBases(weights)) {
    const auto malformed = [&] { return std::unexpected(MLXPack::Failure::format("Malformed VORTEL encoder weight: " + base)); };
    if (!VortelJoint::wellFormed(weights, base)) return malformed();
    const auto joint = columns.find("encoder." + base + ".weight");
    const auto found = weights.find(base + ".bias");
    const std::optional<mx::array> bias = found != weights.end() ? std::optional(found->second) : std::nullopt;
    const mx::array& packed = weights.at(base + ".codes");
    // A projection must suit the kernels and the layer it replaces; its bias must be a floating [O].
    if (joint == columns.end() &&
        (!vortel::fitsLayer(encoder, base, packed, vortel::Layer::linear) ||
         (bias && (!mx::is_floating(bias->dtype()) || bias->ndim() != 1 || bias->shape(0) != packed.shape(0)))))
      return malformed();
    const mx::array codes = weights.extract(base + ".codes").mapped();
    if (joint != columns.end()) {
      const mx::array scale = weights.extract(base + ".scale").mapped(),
                      meanQ = weights.extract(base + ".mean_q").mapped(),
                      meanX = weights.extract(base + ".mean_x").mapped();
      auto kernel = VortelJoint::denseKernel(codes, scale, meanQ, meanX, joint->second);
      if (!kernel) return std::unexpected(kernel.error());
      weights.insert_or_assign(base + ".weight", *kernel);
      continue;
    }
    weights.insert_or_assign(base + ".weight", codes);
    layers.push_back({base, std::make_shared<VortelLinear>(
                                codes, bias,
                                weights.at(base + ".scale"), weights.at(base + ".mean_q"), weights.at(base + ".mean_x"))});
    listed.push_back(base);
  }
  if (auto done = vortel::replaceLayers(encoder, layers); !done) return std::unexpected(done.error());
  return listed;
}

}  // namespace tamsel::engine
