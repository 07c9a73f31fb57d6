#include "engine/decoder/decoder_adapter.h"

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/section_token.h"
#include "platform/base/check.h"

namespace tamsel::engine {

std::string description(const DecoderAdapterError& error) {
  return std::visit([](const auto& e) { return std::string(e.description()); }, error);
}

std::string_view DecoderAdapter::module(std::string_view projection) {
  if (projection == "gate_proj" || projection == "up_proj" || projection == "down_proj") return "mlp";
  if (projection == "q_proj" || projection == "k_proj" || projection == "v_proj" || projection == "o_proj")
    return "self_attn";
  return {};
}

std::optional<std::pair<int64_t, int64_t>> DecoderAdapter::widths(std::string_view projection,
                                                                   const Qwen3DecoderConfig& c) {
  const int64_t attention = c.nHeads * c.headDim, kv = c.nKVHeads * c.headDim;
  if (projection == "q_proj") return std::pair{c.hiddenSize, attention};
  if (projection == "k_proj" || projection == "v_proj") return std::pair{c.hiddenSize, kv};
  if (projection == "o_proj") return std::pair{attention, c.hiddenSize};
  if (projection == "gate_proj" || projection == "up_proj") return std::pair{c.hiddenSize, c.intermediateSize};
  if (projection == "down_proj") return std::pair{c.intermediateSize, c.hiddenSize};
  return std::nullopt;
}

DecoderAdapter::DecoderAdapter(std::vector<LayerFactors> factors)
    : DecoderAdapter("", std::move(factors), {}, ModBase::vesk()) {}

DecoderAdapter::DecoderAdapter(std::string name, std::vector<LayerFactors> factors, SectionRows sectionRows, ModBase base)
    : name_(std::move(name)), factors_(std::move(factors)), sectionRows_(std::move(sectionRows)), base_(std::move(base)) {
  for (const LayerFactors& layer : factors_) {
    for (const char* mlp : {"gate_proj", "up_proj", "down_proj"})
      if (layer.contains(mlp)) touchesMLP_ = true;
    for (const auto& [projection, f] : layer) {
      mx::eval({f.a, f.b});
      residentBytes_ += static_cast<int64_t>(f.a.nbytes() + f.b.nbytes());
    }
  }
  for (const auto& [token, row] : sectionRows_) {
    mx::eval({row});
    residentBytes_ += static_cast<int64_t>(row.nbytes());
  }
}

bool DecoderAdapter::readsSections() const {
  return sectionRows_.contains(SectionToken::context) && sectionRows_.contains(SectionToken::boundary);
}

const DecoderAdapter::FactorPair* DecoderAdapter::pair(int64_t layer, const std::string& projection) const {
  if (layer < 0 || layer >= static_cast<int64_t>(factors_.size())) return nullptr;
  const LayerFactors& f = factors_[static_cast<size_t>(layer)];
  auto it = f.find(projection);
  return it == f.end() ? nullptr : &it->second;
}

namespace {

std::unexpected<MediaCaptionError> sectionWidthRefusal(const std::string& name, std::int32_t token, const mx::array& row,
                                                       int64_t hidden) {
  const int64_t width = row.ndim() == 0 ? 1 : row.shape(row.ndim() - 1);
  return std::unexpected(MediaCaptionError::adapter(name + ": section token " + std::to_string(token) + "'s row is " +
                                                    std::to_string(width) + " wide, the decoder's hidden is " +
                                                    std::to_string(hidden)));
}

bool rowFits(const mx::array& row, int64_t hidden) { return row.ndim() == 1 && row.shape(0) == hidden; }

}  // namespace

std::expected<void, MediaCaptionError> DecoderAdapter::check(const Qwen3DecoderConfig& fits) const {
  for (const auto& [token, row] : sectionRows_)
    if (!rowFits(row, fits.hiddenSize)) return sectionWidthRefusal(name_, token, row, fits.hiddenSize);
  if (static_cast<int64_t>(factors_.size()) != fits.nLayers)
    return std::unexpected(MediaCaptionError::adapter(name_ + ": " + std::to_string(factors_.size()) +
                                                      " layers, the decoder has " + std::to_string(fits.nLayers)));
  for (size_t i = 0; i < factors_.size(); ++i) {
    for (const auto& [projection, f] : factors_[i]) {
      const auto w = widths(projection, fits);
      if (!w || f.a.shape(0) != w->first || f.b.shape(1) != w->second)
        return std::unexpected(MediaCaptionError::adapter(
            name_ + ": layers." + std::to_string(i) + "." + projection + " is [" + std::to_string(f.a.shape(0)) +
            " \u2192 " + std::to_string(f.b.shape(1)) + "], not this decoder's (hidden " +
            std::to_string(fits.hiddenSize) + ")"));
    }
  }
  return {};
}

std::expected<mx::array, MediaCaptionError> DecoderAdapter::embedSections(std::span<const std::int32_t> ids,
                                                                          const Qwen3Decoder& decoder) const {
  const int64_t hidden = decoder.config.hiddenSize;
  std::vector<std::int32_t> looked(ids.begin(), ids.end());
  for (std::int32_t& id : looked)
    if (sectionRows_.contains(id)) id = SectionToken::embeddedAs;
  const auto n = static_cast<int32_t>(looked.size());
  mx::array embedded = decoder.embed(mx::array(looked.data(), {1, n}, mx::int32));  // [1, n, hidden]
  // Runs of ordinary positions are sliced whole; each section position takes the adapter's row.
  std::vector<mx::array> pieces;
  int32_t runStart = 0;
  auto flush = [&](int32_t end) {
    if (end > runStart) pieces.push_back(mx::slice(embedded, {0, runStart, 0}, {1, end, static_cast<int32_t>(hidden)}));
  };
  for (int32_t p = 0; p < n; ++p) {
    auto row = sectionRows_.find(ids[static_cast<size_t>(p)]);
    if (row == sectionRows_.end()) continue;
    if (!rowFits(row->second, hidden)) return sectionWidthRefusal(name_, row->first, row->second, hidden);
    flush(p);
    pieces.push_back(mx::astype(mx::reshape(row->second, {1, 1, static_cast<int32_t>(hidden)}), embedded.dtype()));
    runStart = p + 1;
  }
  flush(n);
  if (pieces.size() == 1) return pieces.front();
  if (pieces.empty()) return embedded;
  return mx::concatenate(pieces, 1);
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
