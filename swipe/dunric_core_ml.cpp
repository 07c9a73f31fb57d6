#include "swipe/dunric_core_ml.h"

#include <cmath>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/indexing.h"
#include "mx/ops/linalg.h"
#include "mx/ops/reduction.h"
#include "mx/ops/shape.h"
#include "platform/base/safetensors_header.h"

namespace tamsel::swipe {
namespace {

using Failure = DunricInstallation::Failure;

struct Declared {
  std::vector<std::int64_t> shape;
  std::string dtype;
  bool operator==(const Declared&) const = default;
};

// A feature's declaration in model.json: {"shape": [...], "dtype": "..."}, or none.
std::optional<Declared> declared(const nlohmann::json& feature) {
  if (!feature.is_object() || !feature.contains("shape") || !feature.contains("dtype")) return std::nullopt;
  const auto& shape = feature["shape"];
  if (!shape.is_array() || !feature["dtype"].is_string()) return std::nullopt;
  Declared out{{}, feature["dtype"].get<std::string>()};
  for (const auto& d : shape) {
    if (!d.is_number_integer()) return std::nullopt;
    out.shape.push_back(d.get<std::int64_t>());
  }
  return out;
}

// A float32 tensor of exactly this shape from the verified weights, copied into an mx array.
std::optional<mx::array> tensor(const platform::SafetensorsHeader& file, const char* name, mx::Shape shape) {
  const auto entry = file.object.find(name);
  if (entry == file.object.end() || !entry->is_object() || entry->value("dtype", "") != "F32") return std::nullopt;
  const auto& offsets = (*entry)["data_offsets"];
  if (!offsets.is_array() || offsets.size() != 2 || !offsets[0].is_number_unsigned() ||
      !offsets[1].is_number_unsigned())
    return std::nullopt;
  if ((*entry)["shape"] != nlohmann::json(shape)) return std::nullopt;
  const std::uint64_t begin = offsets[0], end = offsets[1];
  std::uint64_t count = 1;
  for (const auto d : shape) count *= static_cast<std::uint64_t>(d);
  if (end < begin || end > file.data.size() || end - begin != count * sizeof(float)) return std::nullopt;
  std::vector<float> values(count);
  std::memcpy(values.data(), file.data.data() + begin, count * sizeof(float));
  return mx::array(values.begin(), shape, mx::float32);
}

}  // namespace

std::expected<std::shared_ptr<const DunricCoreML>, DunricInstallation::Error> DunricCoreML::open(
    const DunricInstallation& installation) {
  auto verified = installation.verify();
  if (!verified) return std::unexpected(verified.error());
  const std::string folder = installation.pointer().model + "/";
  const auto file = [&](const char* name) -> const std::vector<std::uint8_t>* {
    const auto found = verified->modelFiles.find(folder + name);
    return found == verified->modelFiles.end() ? nullptr : &found->second;
  };
  const auto invalid = std::unexpected(Failure::invalidModel);
  const auto* modelJSON = file("model.json");
  const auto* weights = file("weights.safetensors");
  if (!modelJSON || !weights) return invalid;
  const auto description = nlohmann::json::parse(modelJSON->begin(), modelJSON->end(), nullptr, false);
  if (!description.is_object() || !description.contains("inputs") || !description["inputs"].is_object() ||
      !description.contains("outputs") || !description["outputs"].is_object())
    return invalid;

  // The contract: exactly these four inputs, a [1, rows] float32 or float16 output.
  const auto rows = static_cast<std::int64_t>(verified->vocabulary.rowCount());
  const std::map<std::string, Declared> expected = {{"feats", {{1, 64, 3}, "float32"}},
                                                    {"glob", {{1, 2}, "float32"}},
                                                    {"lang", {{1}, "int32"}},
                                                    {"ctx_rows", {{1, 3}, "int32"}}};
  std::map<std::string, Declared> inputs;
  for (const auto& [name, feature] : description["inputs"].items()) {
    const auto d = declared(feature);
    if (!d) return invalid;
    inputs.emplace(name, *d);
  }
  const auto output =
      description["outputs"].contains("logits") ? declared(description["outputs"]["logits"]) : std::nullopt;
  if (!output) return invalid;
  if (inputs.size() != expected.size()) return invalid;
  for (const auto& [name, _] : expected) {
    if (!inputs.contains(name)) return invalid;
  }
  if (output->shape != std::vector<std::int64_t>{1, rows}) return invalid;
  if (output->dtype != "float32" && output->dtype != "float16") return invalid;
  if (inputs != expected) return invalid;

  const auto& architecture = description.value("architecture", nlohmann::json::object());
  const auto hidden = architecture.value("hidden", std::int64_t{0}),
             width = architecture.value("embedding", std::int64_t{0});
  constexpr std::int64_t kLargestLayer = 4096;
  if (hidden < 1 || hidden > kLargestLayer || width < 1 || width > kLargestLayer) return invalid;
  const auto parsed = platform::parseSafetensorsHeader(*weights);
  if (!parsed) return invalid;
  const int h = static_cast<int>(hidden), e = static_cast<int>(width), r = static_cast<int>(rows);
  const auto wIH = tensor(*parsed, "gru.weight_ih_l0", {3 * h, 3});
  const auto wHH = tensor(*parsed, "gru.weight_hh_l0", {3 * h, h});
  const auto bIH = tensor(*parsed, "gru.bias_ih_l0", {3 * h});
  const auto bHH = tensor(*parsed, "gru.bias_hh_l0", {3 * h});
  const auto embedding = tensor(*parsed, "embedding.weight", {r, e});
  const auto linearW = tensor(*parsed, "linear.weight", {r, h + 2 + e});
  const auto linearB = tensor(*parsed, "linear.bias", {r});
  if (!wIH || !wHH || !bIH || !bHH || !embedding || !linearW || !linearB) return invalid;

  std::shared_ptr<DunricCoreML> runner(new DunricCoreML(installation.pointer().id, std::move(verified->vocabulary)));
  runner->halfOutput_ = output->dtype == "float16";
  runner->hidden_ = h;
  runner->weightIH_ = mx::transpose(*wIH);
  runner->weightHH_ = mx::transpose(*wHH);
  runner->biasIH_ = *bIH;
  runner->biasHH_ = *bHH;
  runner->embedding_ = *embedding;
  runner->linearWeight_ = mx::transpose(*linearW);
  runner->linearBias_ = *linearB;
  return runner;
}

std::expected<std::vector<float>, DunricCoreML::RunError> DunricCoreML::logits(
    const DunricFeatures::Input& input, const std::optional<std::vector<std::string>>& context) const {
  const auto finite = [](const std::vector<float>& values) {
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
  };
  if (input.feats.size() != 192 || input.glob.size() != 2 || !finite(input.feats) || !finite(input.glob))
    return std::unexpected(DunricFeatures::Failure::invalidPath);
  const auto rows = vocabulary_.contextRows(context, 0);
  const int h = hidden_;
  // Gate order r, z, n; the candidate's hidden part sits inside r·(W_hn h + b_hn).
  const mx::array gi = mx::add(mx::matmul(mx::array(input.feats.begin(), {64, 3}, mx::float32), weightIH_), biasIH_);
  mx::array state = mx::zeros({1, h}, mx::float32);
  for (int t = 0; t < 64; ++t) {
    const mx::array x = mx::slice(gi, {t, 0}, {t + 1, 3 * h}, {1, 1});
    const mx::array g = mx::add(mx::matmul(state, weightHH_), biasHH_);
    const auto part = [&](const mx::array& a, int k) { return mx::slice(a, {0, k * h}, {1, (k + 1) * h}, {1, 1}); };
    const mx::array r = mx::sigmoid(mx::add(part(x, 0), part(g, 0)));
    const mx::array z = mx::sigmoid(mx::add(part(x, 1), part(g, 1)));
    const mx::array n = mx::tanh(mx::add(part(x, 2), mx::multiply(r, part(g, 2))));
    state = mx::add(mx::multiply(mx::subtract(mx::ones({1, h}, mx::float32), z), n), mx::multiply(z, state));
  }
  const mx::array context3 = mx::sum(mx::take(embedding_, mx::array(rows.begin(), {3}, mx::int32), 0), 0, true);
  const mx::array joined = mx::concatenate({state, mx::array(input.glob.begin(), {1, 2}, mx::float32), context3}, 1);
  mx::array out = mx::add(mx::matmul(joined, linearWeight_), linearBias_);
  if (halfOutput_) out = mx::astype(mx::astype(out, mx::float16), mx::float32);
  if (out.shape() != mx::Shape{1, static_cast<std::int32_t>(vocabulary_.rowCount())})
    return std::unexpected(DunricInstallation::Failure::invalidModel);
  std::vector<float> values = out.to_vector<float>();
  if (!finite(values)) return std::unexpected(DunricInstallation::Failure::invalidModel);
  return values;
}

}  // namespace tamsel::swipe
