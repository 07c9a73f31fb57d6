// Qwen3AudioEncoder's packed Vortel execution: projections run from their codes, joint convolution
// kernels come back dense.
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/vortel/vortel_linear.h"
#include "engine/vortel/vortel_packing.h"

namespace tamsel::engine {

std::expected<std::vector<std::string>, MLXPack::Failure> Qwen3AudioEncoder::usePackedVortel(
    VortelTower& weights, const std::map<std::string, VortelJoint::Columns>& columns) {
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
        (!vortel::fitsLayer(*this, base, packed, vortel::Layer::linear) ||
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
  if (auto done = vortel::replaceLayers(*this, layers); !done) return std::unexpected(done.error());
  return listed;
}

}  // namespace tamsel::engine
