#include "engine/decoder/decoder_adapter.h"

#include "platform/base/check.h"

namespace tamsel::engine {

DecoderAdapter::DecoderAdapter(std::vector<LayerFactors> factors) : factors_(std::move(factors)), touchesMLP_(false) {
  for (const LayerFactors& layer : factors_)
    for (const char* name : {"gate_proj", "up_proj", "down_proj"})
      if (layer.contains(name)) touchesMLP_ = true;
}

const DecoderAdapter::FactorPair* DecoderAdapter::pair(int64_t layer, const std::string& projection) const {
  if (layer < 0 || layer >= static_cast<int64_t>(factors_.size())) return nullptr;
  const LayerFactors& f = factors_[static_cast<size_t>(layer)];
  auto it = f.find(projection);
  return it == f.end() ? nullptr : &it->second;
}

std::optional<mx::array> DecoderAdapter::lanes(const std::vector<std::shared_ptr<const DecoderAdapter>>& adapters,
                                               int64_t layer, const std::string& projection, const mx::array& x,
                                               int64_t width) {
  TAMSEL_CHECK(static_cast<int64_t>(adapters.size()) == x.shape(0), "decoder adapter: one adapter per batch row");
  bool any = false;
  for (const auto& adapter : adapters)
    if (adapter && adapter->pair(layer, projection)) any = true;
  if (!any) return std::nullopt;
  auto delta = [&](const mx::array& rows, const FactorPair& f) {
    return mx::astype(mx::matmul(mx::matmul(rows, f.a), f.b), x.dtype());
  };
  bool shared = true;
  for (const auto& adapter : adapters) shared = shared && adapter.get() == adapters.front().get();
  if (shared) return delta(x, *adapters.front()->pair(layer, projection));
  std::vector<mx::array> parts;
  for (size_t i = 0; i < adapters.size(); ++i) {
    const FactorPair* f = adapters[i] ? adapters[i]->pair(layer, projection) : nullptr;
    const int32_t r = static_cast<int32_t>(i);
    if (f)
      parts.push_back(delta(mx::slice(x, {r, 0, 0}, {r + 1, x.shape(1), x.shape(2)}), *f));
    else
      parts.push_back(mx::zeros({1, x.shape(1), static_cast<int32_t>(width)}, x.dtype()));
  }
  return mx::concatenate(parts, 0);
}

}  // namespace tamsel::engine
