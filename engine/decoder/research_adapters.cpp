#include <charconv>
#include <map>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/research_adapter_error.h"

namespace tamsel::engine {

namespace {

std::string listText(const std::vector<int64_t>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}

constexpr const char* kParts[] = {"q_A", "q_B", "v_A", "v_B"};

// "layer<L>.<part>": the layer (a decimal integer, sign allowed) and part, or nothing.
std::optional<std::pair<int64_t, std::string>> parseKey(const std::string& key) {
  std::vector<std::string> pieces;
  const size_t dot = key.find('.');
  for (const std::string& p : {key.substr(0, dot), dot == std::string::npos ? std::string() : key.substr(dot + 1)})
    if (!p.empty()) pieces.push_back(p);
  if (pieces.size() != 2 || !pieces[0].starts_with("layer")) return std::nullopt;
  std::string number = pieces[0].substr(5);
  if (number.starts_with('+')) number.erase(0, 1);
  int64_t layer = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), layer);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  for (const char* part : kParts)
    if (pieces[1] == part) return std::pair{layer, pieces[1]};
  return std::nullopt;
}

}  // namespace

ResearchAdapterError ResearchAdapterError::invalidKey(std::string key) {
  ResearchAdapterError e;
  e.key = std::move(key);
  return e;
}
ResearchAdapterError ResearchAdapterError::layerOutOfRange(int64_t layer, int64_t lower, int64_t upper) {
  ResearchAdapterError e;
  e.kind = Kind::layerOutOfRange;
  e.layer = layer;
  e.rangeLower = lower;
  e.rangeUpper = upper;
  return e;
}
ResearchAdapterError ResearchAdapterError::missingLayer(int64_t layer) {
  ResearchAdapterError e;
  e.kind = Kind::missingLayer;
  e.layer = layer;
  return e;
}
ResearchAdapterError ResearchAdapterError::missingPart(int64_t layer, std::string part) {
  ResearchAdapterError e;
  e.kind = Kind::missingPart;
  e.layer = layer;
  e.part = std::move(part);
  return e;
}
ResearchAdapterError ResearchAdapterError::shapeMismatch(std::string key, std::vector<int64_t> expected,
                                                         std::vector<int64_t> actual) {
  ResearchAdapterError e;
  e.kind = Kind::shapeMismatch;
  e.key = std::move(key);
  e.expected = std::move(expected);
  e.actual = std::move(actual);
  return e;
}
ResearchAdapterError ResearchAdapterError::nonFloat(std::string key, std::string dtype) {
  ResearchAdapterError e;
  e.kind = Kind::nonFloat;
  e.key = std::move(key);
  e.dtype = std::move(dtype);
  return e;
}

std::string ResearchAdapterError::description() const {
  switch (kind) {
    case Kind::invalidKey:
      return "Invalid research adapter key '" + key +
             "'; expected 'layer<L>.<q_A|q_B|v_A|v_B>' with L in the research layer range.";
    case Kind::layerOutOfRange:
      return "Research adapter layer " + std::to_string(layer) + " is outside research layer range " +
             std::to_string(rangeLower) + "..<" + std::to_string(rangeUpper);
    case Kind::missingLayer: return "Missing research adapters entirely for layer " + std::to_string(layer);
    case Kind::missingPart: return "Missing " + part + " for research layer " + std::to_string(layer);
    case Kind::shapeMismatch:
      return "Research adapter '" + key + "' has shape " + listText(actual) + ", expected " + listText(expected);
    case Kind::nonFloat: return "Research adapter '" + key + "' is " + dtype + "; adapters must be floating point.";
  }
  return "Invalid research adapters";
}

std::expected<void, ResearchAdapterError> Qwen3Decoder::setResearchAdapters(
    const std::map<std::string, mx::array>& arrays) {
  if (arrays.empty()) {
    researchActiveLayers.clear();
    return {};
  }
  const auto [lo, hi] = researchLayerRange();
  const int64_t r = 4;
  const std::map<std::string, std::vector<int64_t>> shapes{{"q_A", {config.hiddenSize, r}},
                                                           {"q_B", {r, config.nHeads * config.headDim}},
                                                           {"v_A", {config.hiddenSize, r}},
                                                           {"v_B", {r, config.nKVHeads * config.headDim}}};
  std::map<int64_t, std::map<std::string, mx::array>> recorded;
  for (const auto& [key, array] : arrays) {
    auto parsed = parseKey(key);
    if (!parsed) return std::unexpected(ResearchAdapterError::invalidKey(key));
    const auto& [layer, part] = *parsed;
    if (layer < lo || layer >= hi)
      return std::unexpected(ResearchAdapterError::layerOutOfRange(layer, lo, hi));
    const std::vector<int64_t> actual(array.shape().begin(), array.shape().end());
    if (actual != shapes.at(part))
      return std::unexpected(ResearchAdapterError::shapeMismatch(key, shapes.at(part), actual));
    const mx::Dtype t = array.dtype();
    if (t != mx::float16 && t != mx::float32 && t != mx::bfloat16 && t != mx::complex64 && t != mx::float64)
      return std::unexpected(ResearchAdapterError::nonFloat(key, mx::dtype_name(t)));
    recorded[layer].insert_or_assign(part, array);
  }
  for (int64_t layer = lo; layer < hi; ++layer) {
    auto it = recorded.find(layer);
    if (it == recorded.end()) return std::unexpected(ResearchAdapterError::missingLayer(layer));
    for (const char* part : kParts)
      if (!it->second.contains(part))
        return std::unexpected(ResearchAdapterError::missingPart(layer, part));
  }
  mx::nn::ParameterList update;
  for (const auto& [layer, parts] : recorded)
    for (const auto& [part, array] : parts)
      update.push_back({"research_adapters." + std::to_string(layer) + "." + part, array});
  this->update(update, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
  researchActiveLayers.clear();
  for (int64_t layer = lo; layer < hi; ++layer) researchActiveLayers.insert(layer);
  return {};
}

}  // namespace tamsel::engine
