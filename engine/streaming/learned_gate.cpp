#include "engine/streaming/learned_gate.h"

#include <optional>
#include <vector>

#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

// The exact gelu: x · 0.5 · (1 + erf(x / √2)).
mx::array gelu(const mx::array& x) {
  return mx::multiply(mx::multiply(x, mx::array(0.5f)), mx::add(mx::array(1.0f), mx::erf(mx::divide(x, mx::array(1.4142135f)))));
}

// x [1, in] · weightᵀ + bias.
mx::array linear(const mx::array& x, const mx::array& weight, const mx::array& bias) {
  return mx::add(mx::matmul(x, mx::transpose(weight)), bias);
}

std::string shapeText(const mx::array& a) {
  std::string text = "[";
  for (size_t i = 0; i < a.ndim(); ++i) text += (i ? ", " : "") + std::to_string(a.shape(int(i)));
  return text + "]";
}

}  // namespace

std::expected<LearnedGate, LearnedGateError> LearnedGate::make(const std::map<std::string, mx::array>& tensors) {
  std::map<std::string, mx::array> kept;
  // Each key with its expected shape; 0 takes the size the layer before fixed.
  int64_t acousticOut = 0, textOut = 0, hidden = 0;
  const auto take = [&](const std::string& key, std::vector<int64_t> shape) -> std::optional<LearnedGateError> {
    const auto found = tensors.find(key);
    if (found == tensors.end()) return LearnedGateError{"learned gate: no tensor \"" + key + "\""};
    const mx::array& a = found->second;
    bool fits = a.ndim() == shape.size();
    for (size_t i = 0; fits && i < shape.size(); ++i) fits = shape[i] < 0 ? a.shape(int(i)) >= 1 : a.shape(int(i)) == shape[i];
    if (!fits) return LearnedGateError{"learned gate: tensor \"" + key + "\" has shape " + shapeText(a)};
    kept.emplace(key, mx::astype(a, mx::float32));
    return std::nullopt;
  };
  const auto size = [&](const std::string& key) { return int64_t(kept.at(key).shape(0)); };
  if (auto refused = take("encoder_projection.0.weight", {-1, acousticRows * width})) return std::unexpected(*refused);
  acousticOut = size("encoder_projection.0.weight");
  if (auto refused = take("encoder_projection.0.bias", {acousticOut})) return std::unexpected(*refused);
  if (auto refused = take("decoder_projection.weight", {-1, width})) return std::unexpected(*refused);
  textOut = size("decoder_projection.weight");
  if (auto refused = take("decoder_projection.bias", {textOut})) return std::unexpected(*refused);
  if (auto refused = take("classifier.0.weight", {-1, textOut + acousticOut})) return std::unexpected(*refused);
  hidden = size("classifier.0.weight");
  if (auto refused = take("classifier.0.bias", {hidden})) return std::unexpected(*refused);
  if (auto refused = take("classifier.2.weight", {1, hidden})) return std::unexpected(*refused);
  if (auto refused = take("classifier.2.bias", {1})) return std::unexpected(*refused);
  return LearnedGate(std::move(kept));
}

mx::array LearnedGate::acoustic(const std::optional<mx::array>& liveRows) const {
  TAMSEL_CHECK(!liveRows || (liveRows->ndim() == 3 && liveRows->shape(2) == width),
               "learned gate: audio rows are not 2,048 wide");
  const int64_t live = liveRows ? liveRows->shape(1) : 0;
  const int64_t k = std::min<int64_t>(acousticRows, live);
  std::vector<mx::array> parts;
  if (k < acousticRows) parts.push_back(mx::zeros({1, int32_t(acousticRows - k), int32_t(width)}, mx::float32));
  if (k > 0)
    parts.push_back(mx::astype(mx::slice(*liveRows, {0, int32_t(live - k), 0}, {1, int32_t(live), int32_t(width)}), mx::float32));
  const mx::array block = parts.size() == 1 ? parts.front() : mx::concatenate(parts, 1);
  const mx::array a = gelu(linear(mx::reshape(block, {1, int32_t(acousticRows * width)}), at("encoder_projection.0.weight"),
                                  at("encoder_projection.0.bias")));
  a.eval();
  return a;
}

float LearnedGate::score(const mx::array& hidden, const mx::array& acoustic) const {
  TAMSEL_CHECK(hidden.size() == size_t(width), "learned gate: the hidden state is not 2,048 wide");
  const mx::array text = mx::reshape(mx::astype(hidden, mx::float32), {1, int32_t(width)});
  const mx::array d = linear(text, at("decoder_projection.weight"), at("decoder_projection.bias"));
  const mx::array joined = mx::concatenate({d, acoustic}, 1);
  const mx::array g = linear(gelu(linear(joined, at("classifier.0.weight"), at("classifier.0.bias"))),
                             at("classifier.2.weight"), at("classifier.2.bias"));
  return mx::reshape(g, {-1}).item<float>();
}

}  // namespace tamsel::engine
