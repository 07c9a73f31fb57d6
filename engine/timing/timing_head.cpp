#include "engine/timing/timing_head.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "mx/fast/fast.h"
#include "mx/nn/activations.h"

namespace tamsel::engine {
namespace {

constexpr const char* headFormat = "tamsel-timing-head/1";
constexpr const char* headKind = "cross-encoder";
constexpr int heads = 4;
constexpr int headWidth = TimingHead::rank / heads;

// One dimension of a tensor's expected shape: a fixed size, or a width the file chooses that must be
// the same wherever the same letter stands.
struct Dim {
  int size = 0;
  char width = 0;  // 'q' (Dq), 'a' (Da), 'e' (De), 'h' (H), '0'/'1' (F of block 0/1)
};
struct Expected {
  std::string name;
  std::vector<Dim> shape;
};
constexpr Dim r{TimingHead::rank};

std::vector<Expected> headTensors() {
  std::vector<Expected> out = {
      {"query.0.weight", {{0, 'h'}, {0, 'q'}}}, {"query.0.bias", {{0, 'h'}}},
      {"query.2.weight", {{2 * TimingHead::rank}, {0, 'h'}}}, {"query.2.bias", {{2 * TimingHead::rank}}},
      // The audio rows have a width of their own: a word's query joins two decoder states.
      {"key.weight", {r, {0, 'a'}}}, {"key.bias", {r}},
      {"encoder_key.weight", {r, {0, 'e'}}},
      {"local.weight", {r, r, {3}}}, {"local.bias", {r}},
  };
  for (char block : {'0', '1'}) {
    const std::string p = std::string("blocks.") + block;
    for (const char* norm : {".audio_norm", ".query_norm", ".ffn.0"}) {
      out.push_back({p + norm + ".weight", {r}});
      out.push_back({p + norm + ".bias", {r}});
    }
    out.push_back({p + ".attention.in_proj_weight", {{3 * TimingHead::rank}, r}});
    out.push_back({p + ".attention.in_proj_bias", {{3 * TimingHead::rank}}});
    out.push_back({p + ".attention.out_proj.weight", {r, r}});
    out.push_back({p + ".attention.out_proj.bias", {r}});
    out.push_back({p + ".ffn.1.weight", {{0, block}, r}});
    out.push_back({p + ".ffn.1.bias", {{0, block}}});
    out.push_back({p + ".ffn.3.weight", {r, {0, block}}});
    out.push_back({p + ".ffn.3.bias", {r}});
  }
  return out;
}

std::string shapeText(const mx::Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Every tensor present with its shape; a problem is the text of a pack error.
std::optional<std::string> checkTensors(const std::unordered_map<std::string, mx::array>& w) {
  std::unordered_map<char, int> widths;
  for (const Expected& expected : headTensors()) {
    auto found = w.find(expected.name);
    if (found == w.end()) return "tensor " + expected.name + " is missing";
    const mx::Shape& shape = found->second.shape();
    bool fits = shape.size() == expected.shape.size();
    for (std::size_t i = 0; fits && i < shape.size(); ++i) {
      const Dim& dim = expected.shape[i];
      if (dim.width == 0) {
        fits = shape[i] == dim.size;
      } else {
        auto [width, fresh] = widths.try_emplace(dim.width, shape[i]);
        fits = shape[i] > 0 && width->second == shape[i];
      }
    }
    if (!fits) return "tensor " + expected.name + " has shape " + shapeText(shape) + " that does not fit the head";
  }
  auto gate = w.find("cross_gate");
  if (gate == w.end()) return std::string("tensor cross_gate is missing");
  if (gate->second.size() != 1) {
    return "tensor cross_gate has shape " + shapeText(gate->second.shape()) + ", not one element";
  }
  return std::nullopt;
}

}  // namespace

std::expected<TimingHead, TimingHeadError> TimingHead::load(const std::filesystem::path& url) {
  mx::SafetensorsLoad file;
  try {
    file = mx::load_safetensors(url.string(), mx::Device(mx::Device::cpu));
  } catch (const mx::Error& error) {
    return std::unexpected(TimingHeadError{TimingHeadError::Kind::read, error.description()});
  }
  auto& [arrays, metadata] = file;
  auto format = metadata.find("format");
  if (format == metadata.end() || format->second != headFormat) {
    return std::unexpected(TimingHeadError::pack(
        url.string() + ": format " + (format == metadata.end() ? std::string("none") : format->second)));
  }
  auto kindEntry = metadata.find("kind");
  std::string kind = kindEntry == metadata.end() ? "?" : kindEntry->second;
  if (kind != headKind) return std::unexpected(TimingHeadError::pack(url.string() + ": kind " + kind + " is not ported"));
  if (auto problem = checkTensors(arrays)) return std::unexpected(TimingHeadError::pack(url.string() + ": " + *problem));
  for (auto& [name, array] : arrays) mx::eval(array);
  return TimingHead(std::move(arrays), std::move(kind));
}

TimingHead::TimingHead(std::unordered_map<std::string, mx::array> w, std::string kind)
    : w_(std::move(w)), kind_(std::move(kind)) {
  auto add = [&](const std::string& name, bool bias) {
    std::optional<mx::array> b;
    if (bias) b = w_.at(name + ".bias");
    linears_.emplace(name, std::make_shared<mx::nn::Linear>(w_.at(name + ".weight"), std::move(b)));
  };
  add("query.0", true);
  add("query.2", true);
  add("key", true);
  add("encoder_key", false);
  for (const char* block : {"blocks.0", "blocks.1"}) {
    add(std::string(block) + ".attention.out_proj", true);
    add(std::string(block) + ".ffn.1", true);
    add(std::string(block) + ".ffn.3", true);
  }
}

mx::array TimingHead::gelu(const mx::array& x) { return mx::nn::gelu(x); }

mx::array TimingHead::linear(const mx::array& x, const std::string& name) const { return (*linears_.at(name))(x); }

mx::array TimingHead::layerNorm(const mx::array& x, const std::string& name) const {
  return mx::fast::layer_norm(x, w_.at(name + ".weight"), w_.at(name + ".bias"), 1e-5f);
}

mx::array TimingHead::attention(const mx::array& q, const mx::array& kv, const mx::array& mask,
                                const std::string& name) const {
  const mx::array& weight = w_.at(name + ".in_proj_weight");  // [384, 128]: query, key, value rows
  const mx::array& bias = w_.at(name + ".in_proj_bias");
  auto project = [&](const mx::array& x, int part) {
    const int from = part * rank, to = from + rank;
    return mx::addmm(mx::slice(bias, {from}, {to}), x, mx::transpose(mx::slice(weight, {from, 0}, {to, rank})));
  };
  // [B, L, 128] → [B, 4, L, 32]
  auto splitHeads = [](const mx::array& x) {
    return mx::transpose(mx::reshape(x, {x.shape(0), x.shape(1), heads, headWidth}), {0, 2, 1, 3});
  };
  const int batch = q.shape(0), queries = q.shape(1), keys = kv.shape(1);
  mx::array queryHeads = splitHeads(project(q, 0));
  // The keys and values are the same for every batch entry: projected once, then broadcast.
  mx::array keyHeads = mx::broadcast_to(splitHeads(project(kv, 1)), {batch, heads, keys, headWidth});
  mx::array valueHeads = mx::broadcast_to(splitHeads(project(kv, 2)), {batch, heads, keys, headWidth});
  mx::array mixed = mx::fast::scaled_dot_product_attention(queryHeads, keyHeads, valueHeads, 1.0f / 5.656854f,
                                                           mx::reshape(mask, {1, 1, 1, keys}));
  mixed = mx::reshape(mx::transpose(mixed, {0, 2, 1, 3}), {batch, queries, rank});
  return linear(mixed, name + ".out_proj");
}

mx::array TimingHead::operator()(const mx::array& q, const mx::array& audio, const mx::array& encoder,
                                 const mx::array& mask) const {
  const int tokens = q.shape(0), rows = audio.shape(0);
  constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
  const mx::array zero(0.0f);

  // Two base queries per token: one looks for its start, one for its end.
  const mx::array base = mx::reshape(linear(gelu(linear(q, "query.0")), "query.2"), {tokens, 2, rank});

  const mx::array m = mx::reshape(mask, {rows, 1});
  mx::array keys = mx::where(m, linear(audio, "key"), zero) + mx::where(m, linear(encoder, "encoder_key"), zero);
  // Local context from the neighbouring rows; the weight is stored [out, in, kernel].
  const mx::array context = mx::conv1d(mx::reshape(keys, {1, rows, rank}),
                                       mx::transpose(w_.at("local.weight"), {0, 2, 1}), 1, 1, 1, 1);
  keys = keys + mx::reshape(context, {rows, rank}) + w_.at("local.bias");

  // Two refinement blocks; the audio side is the same for every token, so it is normalised once.
  const mx::array sharedKeys = mx::reshape(keys, {1, rows, rank});
  mx::array refined = base;
  for (const std::string p : {"blocks.0", "blocks.1"}) {
    const mx::array a = layerNorm(sharedKeys, p + ".audio_norm");
    const mx::array u = layerNorm(refined, p + ".query_norm");
    refined = refined + attention(u, a, mask, p + ".attention");
    refined = refined + linear(gelu(linear(layerNorm(refined, p + ".ffn.0"), p + ".ffn.1")), p + ".ffn.3");
  }
  const mx::array gate = mx::reshape(w_.at("cross_gate"), {});
  const mx::array queries = base + gate * (refined - base);

  const mx::array scores = mx::matmul(queries, mx::transpose(keys)) / 11.313708f;  // [T, 2, A]
  return mx::where(mx::reshape(mask, {1, 1, rows}), scores, mx::array(minusInfinity));
}

}  // namespace tamsel::engine
