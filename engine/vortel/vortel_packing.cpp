#include "engine/vortel/vortel_packing.h"

#include "mx/nn/layers.h"

namespace tamsel::engine::vortel {

bool fitsLayer(const mx::nn::Module& module, const std::string& path, const mx::array& codes, Layer kind) {
  const int64_t O = codes.shape(0), K = 2 * static_cast<int64_t>(codes.shape(1));
  if (K % 256 != 0 || O % 64 != 0) return false;
  for (const auto& [name, layer] : module.named_modules()) {
    if (name != path) continue;
    std::pair<int, int> shape{-1, -1};
    const auto* linear = dynamic_cast<const mx::nn::Linear*>(layer.get());
    const auto* embedding = dynamic_cast<const mx::nn::Embedding*>(layer.get());
    if (kind == Layer::linear && linear) shape = linear->shape();
    if (kind == Layer::embedding && embedding) shape = embedding->shape();
    return shape.first == O && shape.second == K;
  }
  return true;  // no module there: the module update refuses the path
}

std::expected<void, MLXPack::Failure> replaceLayers(mx::nn::Module& module,
                                                    const std::vector<std::pair<std::string, mx::nn::ModulePtr>>& layers) {
  if (layers.empty()) return {};
  try {
    module.update_modules(layers);
  } catch (const mx::Error& e) {
    return std::unexpected(MLXPack::Failure::format(e.what()));
  }
  return {};
}

}  // namespace tamsel::engine::vortel
