#include "ime-model/punctuation/punct_edges_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <cblas.h>
#include <nlohmann/json.hpp>

#include "ime-model/punctuation/safe_tensors.h"
#include "ime-model/text/unicode_text.h"
#include "platform/base/check.h"
#include "platform/base/file.h"
#include "platform/os/installation_layout.h"
#include "platform/os/json.h"

namespace tamsel::ime_model {
namespace {

constexpr int S = PunctEdgesModel::seq;
constexpr int E = PunctEdgesModel::embeddingWidth;
constexpr int H = PunctEdgesModel::channelWidth;

using Error = PunctEdgesLoadError;

// The key between double quotation marks, with quotation marks and backslashes escaped.
std::string quoted(const std::string& key) {
  std::string out = "\"";
  for (char c : key) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool isInteger(const nlohmann::json& value, std::int64_t expected) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  return value.is_number_integer() && value.get<std::int64_t>() == expected;
}

// out[rows × n] += a[rows × k] · b[k × n], all row-major. Issued in bands of rows small enough
// that OpenBLAS keeps each product on the calling thread (it fans out above 4 × 65536
// multiply-adds): for products this small, waking its thread pool costs several times the work.
void multiplyAdd(int rows, int n, int k, const float* a, const float* b, float* out) {
  if (rows <= 0 || n <= 0) return;
  const int band = std::max(1, 4 * 65536 / std::max(1, n * k));
  for (int first = 0; first < rows; first += band) {
    const int count = std::min(band, rows - first);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, count, n, k, 1.0f,
                a + static_cast<std::ptrdiff_t>(first) * k, k, b, n, 1.0f, out + static_cast<std::ptrdiff_t>(first) * n,
                n);
  }
}

// Every row of out[rows × bias.size()] set to bias.
void fillRows(std::vector<float>& out, int rows, const std::vector<float>& bias) {
  out.resize(static_cast<std::size_t>(rows) * bias.size());
  for (int r = 0; r < rows; ++r)
    std::copy(bias.begin(), bias.end(), out.begin() + static_cast<std::ptrdiff_t>(r * bias.size()));
}

// Per row over 128 channels: normB + normW × (x − mean) / √(population variance + ε).
void layerNorm(const std::vector<float>& x, const std::vector<float>& weight, const std::vector<float>& bias,
               std::vector<float>& out) {
  out.resize(x.size());
  for (std::size_t row = 0; row < x.size() / H; ++row) {
    const float* in = x.data() + row * H;
    float mean = 0;
    for (int j = 0; j < H; ++j) mean += in[j];
    mean /= H;
    float variance = 0;
    for (int j = 0; j < H; ++j) variance += (in[j] - mean) * (in[j] - mean);
    variance /= H;
    const float scale = 1.0f / std::sqrt(variance + PunctEdgesModel::normEpsilon);
    float* result = out.data() + row * H;
    for (int j = 0; j < H; ++j) result[j] = bias[j] + weight[j] * ((in[j] - mean) * scale);
  }
}

// GELU in its exact form, 0.5·x·(1 + erf(x/√2)).
void gelu(std::vector<float>& values) {
  for (float& v : values) v = 0.5f * v * (1.0f + std::erf(v * 0.70710677f));
}

}  // namespace

std::string_view PunctEdgesModel::rawValue(Task task) { return task == Task::start ? "start" : "end"; }

std::optional<std::filesystem::path> PunctEdgesModel::bundledDirectory(
    const std::vector<std::filesystem::path>& roots) {
  std::error_code error;
  for (const auto& root : roots) {
    const auto bundle = root / bundleName;
    // A bundle keeps its resources in "Resources"; a flat folder holds "punct-edges" directly.
    const auto resource = bundle / "Resources" / "punct-edges";
    if (std::filesystem::is_directory(bundle, error) && std::filesystem::exists(resource, error)) return resource;
    if (std::filesystem::is_regular_file(bundle / "punct-edges" / "config.json", error)) return bundle / "punct-edges";
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> PunctEdgesModel::candidateRoots() {
  const auto folder = platform::programFolder();
  if (!folder) return {};
  // This code is linked into the program itself, so the module's own roots are the program's and
  // only the parent of its folder adds a root.
  auto roots = platform::shareFolders(*folder);
  roots.insert(roots.end(), {*folder, folder->parent_path()});
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  return roots;
}

std::optional<std::filesystem::path> PunctEdgesModel::bundledDirectory() { return bundledDirectory(candidateRoots()); }

std::expected<std::shared_ptr<const PunctEdgesModel>, PunctEdgesLoadError> PunctEdgesModel::load(
    const std::filesystem::path& directory, Task task) {
  const auto text = platform::readFileText(directory / "config.json", platform::file_limits::document);
  if (!text) return std::unexpected(Error::missing("config.json"));
  auto parsed = platform::parseJSON(*text);
  if (!parsed) return std::unexpected(Error::json(parsed.error().description()));
  const nlohmann::json& config = *parsed;
  const auto malformedConfig = std::unexpected(Error::malformed("config.json"));
  if (!config.is_object()) return malformedConfig;
  const auto field = [&](const char* key) -> const nlohmann::json* {
    const auto found = config.find(key);
    return found == config.end() ? nullptr : &*found;
  };
  const auto* schema = field("schema");
  if (!schema || !schema->is_string() || schema->get<std::string>() != "tamsel-punct-edges/1") return malformedConfig;
  const auto* leftSize = field("left");
  if (!leftSize || !isInteger(*leftSize, left)) return malformedConfig;
  const auto* rightSize = field("right");
  if (!rightSize || !isInteger(*rightSize, right)) return malformedConfig;
  const auto* vocab = field("vocab");
  if (!vocab || !vocab->is_object()) return malformedConfig;
  for (const auto& id : *vocab) {
    if (!id.is_number_integer()) return malformedConfig;
  }
  const auto* classes = field(task == Task::start ? "start_classes" : "end_classes");
  if (!classes || !classes->is_array()) return malformedConfig;
  for (const auto& label : *classes) {
    if (!label.is_string()) return malformedConfig;
  }

  std::shared_ptr<PunctEdgesModel> model(new PunctEdgesModel());
  model->task_ = task;
  const auto vocabularySize = static_cast<std::int64_t>(vocab->size());
  for (const auto& [key, id] : vocab->items()) {
    const auto scalars = unicode::scalars(key);
    if (scalars.size() != 1) return std::unexpected(Error::malformed("vocab key " + quoted(key)));
    // Ids index the embedding table of V + 3 rows after the three reserved ones.
    const bool inTable = id.is_number_unsigned()
                             ? id.get<std::uint64_t>() <= static_cast<std::uint64_t>(vocabularySize + 2)
                             : id.get<std::int64_t>() <= vocabularySize + 2;
    if (!inTable || id.get<std::int64_t>() < 3) {
      return std::unexpected(Error::malformed("vocab id of " + quoted(key) + " outside 3 … V + 2"));
    }
    model->vocab_[scalars[0]] = static_cast<std::int32_t>(id.get<std::int64_t>());
  }
  for (const auto& label : *classes) model->classes_.push_back(label.get<std::string>());

  const auto weights = SafeTensors::open(directory / ("punct-edges-" + std::string(rawValue(task)) + ".safetensors"));
  if (!weights) return std::unexpected(weights.error());
  const std::int64_t rows = vocabularySize + 3;
  const auto classCount = static_cast<std::int64_t>(model->classes_.size());

  // Tensors in file order; the first failure ends loading.
  std::optional<Error> failure;
  const auto take = [&](std::vector<float>& into, const std::string& name, std::vector<std::int64_t> shape,
                        bool transpose) {
    if (failure) return;
    auto values = transpose ? weights->transposed(name, shape) : weights->matrix(name, shape);
    if (!values)
      failure = values.error();
    else
      into = std::move(*values);
  };
  take(model->emb, "emb.weight", {rows, E}, false);
  take(model->pos, "pos", {S, E}, false);
  take(model->inp, "inp.weight", {H, E, 1}, true);
  take(model->inpB, "inp.bias", {H}, false);
  for (std::size_t i = 0; i < model->blocks.size(); ++i) {
    Block& block = model->blocks[i];
    block.dilation = dilations[i];
    const std::string prefix = "blocks." + std::to_string(i) + ".";
    std::vector<float> conv;
    take(conv, prefix + "conv.weight", {H, H, kernelWidth}, false);
    if (!failure) {
      // Stored [output][input][tap]; held per tap as [input][output].
      for (int k = 0; k < kernelWidth; ++k) {
        block.conv[k].resize(H * H);
        for (int in = 0; in < H; ++in) {
          for (int out = 0; out < H; ++out) block.conv[k][in * H + out] = conv[(out * H + in) * kernelWidth + k];
        }
      }
    }
    take(block.normW, prefix + "norm.weight", {H}, false);
    take(block.normB, prefix + "norm.bias", {H}, false);
    take(block.convB, prefix + "conv.bias", {H}, false);
    take(block.mix, prefix + "mix.weight", {H, H, 1}, true);
    take(block.mixB, prefix + "mix.bias", {H}, false);
  }
  take(model->normW, "norm.weight", {H}, false);
  take(model->normB, "norm.bias", {H}, false);
  take(model->head0, "head.0.weight", {H, 4 * H}, true);
  take(model->head0B, "head.0.bias", {H}, false);
  take(model->head2, "head.2.weight", {classCount, H}, true);
  take(model->head2B, "head.2.bias", {classCount}, false);
  if (failure) return std::unexpected(*failure);
  return model;
}

std::array<std::int32_t, PunctEdgesModel::seq> PunctEdgesModel::encode(std::string_view leftText,
                                                                       std::string_view rightText) const {
  std::array<std::int32_t, seq> ids{};
  const auto idOf = [&](char32_t scalar) {
    const auto found = vocab_.find(scalar);
    return found == vocab_.end() ? unknownId : found->second;
  };
  const auto leftScalars = unicode::scalars(leftText);
  const std::size_t taken = std::min<std::size_t>(leftScalars.size(), left);
  for (std::size_t i = 0; i < taken; ++i) ids[left - taken + i] = idOf(leftScalars[leftScalars.size() - taken + i]);
  ids[left] = boundaryId;
  const auto rightScalars = unicode::scalars(rightText);
  for (std::size_t i = 0; i < std::min<std::size_t>(rightScalars.size(), right); ++i) {
    ids[left + 1 + i] = idOf(rightScalars[i]);
  }
  return ids;
}

std::vector<float> PunctEdgesModel::probabilities(std::string_view leftText, std::string_view rightText) const {
  const auto ids = encode(leftText, rightText);
  return probabilities(ids);
}

std::vector<float> PunctEdgesModel::probabilities(std::span<const std::int32_t> ids) const {
  const auto rows = static_cast<std::int32_t>(emb.size() / E);
  const bool valid = ids.size() == static_cast<std::size_t>(seq) &&
                     std::all_of(ids.begin(), ids.end(), [&](std::int32_t id) { return id >= 0 && id < rows; });
  TAMSEL_CHECK(valid, "PunctEdgesModel: probabilities need seq ids within the embedding table");
  // Embedding plus position, then the input projection (no activation).
  std::vector<float> x(S * E);
  for (int t = 0; t < S; ++t) {
    const float* row = emb.data() + static_cast<std::size_t>(ids[t]) * E;
    for (int j = 0; j < E; ++j) x[t * E + j] = row[j] + pos[t * E + j];
  }
  std::vector<float> h, y, c, m;
  fillRows(h, S, inpB);
  multiplyAdd(S, H, E, x.data(), inp.data(), h.data());

  for (const Block& block : blocks) {
    layerNorm(h, block.normW, block.normB, y);
    // Dilated convolution with zero padding: rows outside the sequence contribute nothing.
    fillRows(c, S, block.convB);
    for (int k = 0; k < kernelWidth; ++k) {
      const int offset = block.dilation * (k - 1);
      const int first = std::max(0, -offset), last = std::min(S, S - offset);
      multiplyAdd(last - first, H, H, y.data() + (first + offset) * H, block.conv[k].data(), c.data() + first * H);
    }
    gelu(c);
    fillRows(m, S, block.mixB);
    multiplyAdd(S, H, H, c.data(), block.mix.data(), m.data());
    for (std::size_t i = 0; i < h.size(); ++i) h[i] += m[i];
  }
  layerNorm(h, normW, normB, y);

  // Pool: the last left position, the boundary, the first right position, then the channel maxima.
  std::vector<float> pooled(4 * H, -std::numeric_limits<float>::infinity());
  std::copy_n(y.begin() + 63 * H, H, pooled.begin());
  std::copy_n(y.begin() + 64 * H, H, pooled.begin() + H);
  std::copy_n(y.begin() + 65 * H, H, pooled.begin() + 2 * H);
  for (int t = 0; t < S; ++t) {
    for (int j = 0; j < H; ++j) pooled[3 * H + j] = std::max(pooled[3 * H + j], y[t * H + j]);
  }
  std::vector<float> u = head0B;
  multiplyAdd(1, H, 4 * H, pooled.data(), head0.data(), u.data());
  gelu(u);
  std::vector<float> p = head2B;
  const int classCount = static_cast<int>(classes_.size());
  if (classCount == 0) return p;
  multiplyAdd(1, classCount, H, u.data(), head2.data(), p.data());

  const float largest = *std::max_element(p.begin(), p.end());
  float sum = 0;
  for (float& v : p) sum += (v = std::exp(v - largest));
  for (float& v : p) v /= sum;
  return p;
}

}  // namespace tamsel::ime_model
