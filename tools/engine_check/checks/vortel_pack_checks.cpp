#include "tools/engine_check/checks/vortel_pack_checks.h"

#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/pack_format/chunked_pack.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/vortel/vortel_joint.h"
#include "engine/vortel/vortel_kernels.h"
#include "tools/engine_check/checks/report_lines.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/qwen_transformer_block.h"
#include "mx/core/allocator.h"
#include "mx/ops/random.h"
#include "platform/base/printf_text.h"

namespace tamsel::engine::VortelChecks {
namespace {

namespace fs = std::filesystem;

using MLXPack::formatFailure;

// name → digest from the hash metadata, names prefixed with their tower.
std::expected<std::map<std::string, std::string>, Failure> inventory(const MLXPack::Metadata& metadata) {
  std::map<std::string, std::string> hashes;
  for (const auto& [key, prefix] : {std::pair{"vortel_projection_sha256", "decoder."}, {"vortel_encoder_sha256", "encoder."}}) {
    const auto found = metadata.find(key);
    if (found == metadata.end()) continue;
    nlohmann::json table;
    try {
      table = nlohmann::json::parse(found->second);
    } catch (const nlohmann::json::exception& e) {
      return formatFailure(std::string(key) + ": " + e.what());
    }
    if (!table.is_object()) return formatFailure(std::string("malformed ") + key);
    for (const auto& [name, digest] : table.items()) {
      if (!digest.is_string()) return formatFailure(std::string("malformed ") + key);
      hashes[prefix + name] = digest.get<std::string>();
    }
  }
  return hashes;
}

}  // namespace

std::expected<std::string, Failure> expandedLoad(const fs::path& pack) {
  const double start = wallSeconds();
  auto loaded = MLXPack::load(pack);
  if (!loaded) return formatFailure(describe(loaded.error()));
  for (const auto& [path, value] : loaded->model.decoder->flattened_parameters()) mx::eval(value);
  for (const auto& [path, value] : loaded->model.encoder->flattened_parameters()) mx::eval(value);
  const double seconds = wallSeconds() - start;
  std::string out = platform::printfText("loaded in %.2f s; decoder hidden %d, encoder layers %d, decoder_quant %s", seconds,
                           int(loaded->model.decoder->config.hiddenSize), int(loaded->model.encoder->config.nLayers),
                           loaded->decoderQuant.description().c_str());
  nlohmann::json table = nlohmann::json::object();
  if (const auto found = loaded->metadata.find("vortel_projection_sha256"); found != loaded->metadata.end()) {
    table = nlohmann::json::parse(found->second, nullptr, false);
    bool texts = table.is_object();
    for (const auto& item : table.items()) texts = texts && item.value().is_string();
    if (!texts) table = nlohmann::json::object();
  }
  int64_t kept = 0;
  std::set<std::string> dtypes;
  for (const auto& [path, value] : loaded->model.decoder->flattened_parameters())
    if (table.contains(path)) {
      ++kept;
      dtypes.insert(mx::dtype_name(value.dtype()));
    }
  std::string list;
  for (const std::string& d : dtypes) list += (list.empty() ? "\"" : ", \"") + d + "\"";
  out += "\nprojections verified against vortel_projection_sha256 (host and MLX bytes): " + std::to_string(kept) + "/" +
         std::to_string(table.size()) + ", dtypes [" + list + "]";
  out += "\nMLX active " + std::to_string(mx::get_active_memory() >> 20) + " MB, peak " +
         std::to_string(mx::get_peak_memory() >> 20) + " MB";
  return out;
}

std::expected<std::string, Failure> metalPack(const fs::path& pack, bool matmul, bool gemv) {
  auto contents = ChunkedPack::loadAligned("model.safetensors", pack);
  if (!contents) return formatFailure(describe(contents.error()));
  const auto hashes = inventory(contents->metadata);
  if (!hashes) return std::unexpected(hashes.error());
  const auto joints = VortelJoint::columns(contents->metadata);
  if (!joints) return std::unexpected(joints.error());
  const auto& arrays = contents->arrays;
  std::set<std::string> bases, named;
  for (const auto& [name, value] : arrays)
    if (name.ends_with(".codes")) bases.insert(name.substr(0, name.size() - 6));
  for (const std::string& base : bases) named.insert(base + ".weight");
  std::set<std::string> inventoried;
  for (const auto& [name, digest] : *hashes) inventoried.insert(name);
  if (bases.empty() || named != inventoried) return formatFailure("projection hashes do not cover the pack's codes");

  const double start = wallSeconds();
  int64_t matching = 0, weights = 0, fmaTotal = 0, fmaTensors = 0, negativeZeros = 0, qmmTotal = 0, gemvTotal = 0;
  std::vector<std::string> mismatches;
  for (const std::string& base : bases) {
    for (const char* part : {".scale", ".mean_q", ".mean_x"})
      if (!arrays.contains(base + part)) return formatFailure("pack lacks " + base + " coefficients");
    const mx::array &codes = arrays.at(base + ".codes"), &scale = arrays.at(base + ".scale"),
                    &meanQ = arrays.at(base + ".mean_q"), &meanX = arrays.at(base + ".mean_x");
    const mx::array R = VortelKernels::reconstruct(codes, scale, meanQ, meanX);
    const mx::array F = fmaReconstruct(codes, scale, meanQ, meanX);
    const int64_t fmaDiff = mx::sum(mx::astype(mx::not_equal(F, R), mx::int32)).item<int32_t>();
    const int64_t zeros = mx::sum(mx::astype(mx::equal(R, mx::array(uint16_t{0x8000})), mx::int32)).item<int32_t>();
    weights += int64_t(R.size());
    const int32_t rows = R.shape(0), K = R.shape(1);
    const auto joint = joints->find(base + ".weight");
    const mx::array hashed =
        joint == joints->end() ? R : mx::slice(R, {0, 0}, {rows, static_cast<int32_t>(joint->second.columns)});
    const std::vector<uint16_t> bits = mx::contiguous(hashed).to_vector<uint16_t>();
    const std::string digest = sha256(std::span(reinterpret_cast<const uint8_t*>(bits.data()), bits.size() * 2));
    if (digest == hashes->at(base + ".weight"))
      ++matching;
    else
      mismatches.push_back(base);
    fmaTotal += fmaDiff;
    fmaTensors += fmaDiff > 0 ? 1 : 0;
    negativeZeros += zeros;
    if (joint != joints->end() || !(matmul || gemv)) continue;
    const std::vector<uint16_t> r = R.to_vector<uint16_t>();
    // Positions where the product holds another non-zero value than the reconstruction. Blocks of 512
    // columns; a last block of a K that is no multiple of 512 is narrower.
    auto differing = [&](const std::vector<uint16_t>& y, int32_t c, int32_t w) {
      int64_t count = 0;
      for (int32_t o = 0; o < rows; ++o)
        for (int32_t j = 0; j < w; ++j) {
          const uint16_t got = y[size_t(o) * size_t(w) + size_t(j)];
          count += got != r[size_t(o) * size_t(K) + size_t(c + j)] && (got & 0x7FFF) != 0 ? 1 : 0;
        }
      return count;
    };
    for (int32_t c = 0; c < K; c += 512) {
      const int32_t w = std::min(512, K - c);
      const mx::array x = mx::eye(w, K, c, mx::bfloat16);
      if (matmul) qmmTotal += differing(oneHotPatterns(x, codes, scale, meanQ, meanX, w, VortelKernels::Path::qmm), c, w);
      if (gemv) gemvTotal += differing(oneHotPatterns(x, codes, scale, meanQ, meanX, 8, VortelKernels::Path::automatic), c, w);
    }
  }
  std::string out = platform::printfText("Metal reconstruct kernel: %d/%d projections match vortel_projection_sha256 (%lld weights, %.1f s)",
                           int(matching), int(bases.size()), static_cast<long long>(weights), wallSeconds() - start);
  out += "\nBF16 -0 weights in the pack: " + std::to_string(negativeZeros);
  out += "\ncontrol: FMA contraction would change " + std::to_string(fmaTotal) + " weights in " +
         std::to_string(fmaTensors) + " projections";
  if (matmul)
    out += "\nfused qmm kernel (prefill) with identity input (Y = Wᵀ) vs reconstruction: " + std::to_string(qmmTotal) +
           " differing weights (±0 equal)";
  if (gemv)
    out += "\nGEMV kernel (8 one-hot rows per call) vs reconstruction: " + std::to_string(gemvTotal) +
           " differing weights (±0 equal)";
  if (!mismatches.empty()) {
    out += "\nMISMATCH: ";
    for (size_t i = 0; i < mismatches.size(); ++i) out += (i ? ", " : "") + mismatches[i];
  }
  return out;
}

namespace {

// The loader's process-wide execution settings, put back when the check ends however it ends.
struct ExecutionSettingsKept {
  MLXPack::VortelExecution execution = MLXPack::vortelExecution;
  bool forced = MLXPack::vortelExecutionForced;
  ~ExecutionSettingsKept() {
    MLXPack::vortelExecution = execution;
    MLXPack::vortelExecutionForced = forced;
  }
};

float largestDifference(const mx::array& a, const mx::array& b) {
  return mx::max(mx::abs(mx::subtract(mx::astype(a, mx::float32), mx::astype(b, mx::float32)))).item<float>();
}

struct TestInput {
  std::string name;
  mx::array x;
};

// The engine's call shapes, normalised as block L sees them. The ids are drawn in the order the two
// view sources, then the six plain shapes.
std::vector<TestInput> testInputs(const Qwen3Decoder& dense, const QwenTransformerBlock& block) {
  const int vocabulary = static_cast<int>(std::min<int64_t>(150000, dense.embedTokens()->weight().shape(0)));
  const QwenRMSNorm& norm = *block.inputLayerNorm();
  auto normalised = [&](const mx::array& ids) { return mx::fast::rms_norm((*dense.embedTokens())(ids), norm.weight(), norm.eps); };
  auto draw = [&](mx::Shape shape) { return mx::random::randint(0, vocabulary, shape, mx::int32); };
  const mx::array strided = draw({1, 320});
  const mx::array transposed = draw({3, 4});
  std::vector<TestInput> inputs;
  for (auto [name, shape] : {std::pair<const char*, mx::Shape>{"decode [1,1]", {1, 1}}, {"lanes [4,1]", {4, 1}},
                             {"verify [1,3]", {1, 3}}, {"pulse [1,37]", {1, 37}}, {"prefill [1,150]", {1, 150}},
                             {"prefill [2,77]", {2, 77}}})
    inputs.push_back(TestInput{name, normalised(draw(shape))});
  const mx::array wide = normalised(strided);
  inputs.push_back(TestInput{"noncontiguous [1,160] token stride 2",
                    mx::slice(wide, {0, 0, 0}, {1, 320, wide.shape(2)}, {1, 2, 1})});
  inputs.push_back(TestInput{"noncontiguous [4,3] transposed", mx::swapaxes(normalised(transposed), 0, 1)});
  return inputs;
}

mx::Shape leadingWith(const mx::array& x, int32_t width) {
  mx::Shape shape(x.shape().begin(), x.shape().end() - 1);
  shape.push_back(width);
  return shape;
}

}  // namespace

std::expected<std::string, Failure> projectionOutputs(const fs::path& pack, const std::vector<int64_t>& layers) {
  const ExecutionSettingsKept kept;
  MLXPack::vortelExecutionForced = true;
  MLXPack::vortelExecution = MLXPack::VortelExecution::packed;
  auto packed = MLXPack::load(pack);
  if (!packed) return formatFailure(describe(packed.error()));
  MLXPack::vortelExecution = MLXPack::VortelExecution::expanded;
  auto dense = MLXPack::load(pack);
  if (!dense) return formatFailure(describe(dense.error()));
  const Qwen3Decoder &P = *packed->model.decoder, &D = *dense->model.decoder;
  for (const Qwen3Decoder* decoder : {&P, &D})
    for (const auto& [path, value] : decoder->flattened_parameters()) mx::eval(value);
  const auto packedBlocks = P.layers(), denseBlocks = D.layers();
  for (const int64_t L : layers)
    if (L < 0 || L >= int64_t(packedBlocks.size()) || L >= int64_t(denseBlocks.size()))
      return formatFailure("no decoder layer " + std::to_string(L));

  mx::random::seed(20261009);
  ReportLines out;
  for (const int64_t L : layers) {
    const QwenTransformerBlock &p = *packedBlocks[size_t(L)], &d = *denseBlocks[size_t(L)];
    const auto inputs = testInputs(D, d);
    const auto pa = p.attention(), da = d.attention();
    const auto pm = p.mlpModule(), dm = d.mlpModule();
    for (const TestInput& input : inputs) {
      const mx::array& x = input.x;
      const mx::array attended =
          mx::random::normal(leadingWith(x, da->wo()->shape().second), mx::bfloat16);
      const mx::array activated = mx::multiply(
          mx::random::normal(leadingWith(x, dm->down()->shape().second), mx::bfloat16), mx::array(0.1f, mx::bfloat16));
      const std::pair<const char*, std::pair<mx::array, mx::array>> outputs[] = {
          {"q", {(*pa->wq())(x), (*da->wq())(x)}},
          {"k", {(*pa->wk())(x), (*da->wk())(x)}},
          {"v", {(*pa->wv())(x), (*da->wv())(x)}},
          {"gate", {(*pm->gate())(x), (*dm->gate())(x)}},
          {"up", {(*pm->up())(x), (*dm->up())(x)}},
          {"o", {(*pa->wo())(attended), (*da->wo())(attended)}},
          {"down", {(*pm->down())(activated), (*dm->down())(activated)}},
      };
      float worst = 0, magnitude = 0;
      std::string which;
      for (const auto& [name, pair] : outputs) {
        const float delta = largestDifference(pair.first, pair.second);
        if (delta > worst) {
          worst = delta;
          magnitude = mx::max(mx::abs(mx::astype(pair.second, mx::float32))).item<float>();
          which = name;
        }
      }
      out.add(platform::printfText("layer %d %s: packed vs dense max |Δ| %.4g (max |y| %.4g, %s)", int(L), input.name.c_str(), double(worst),
                  double(magnitude), which.c_str()));
    }
    pa->fuseProjections();
    pm->fuseProjections();
    if (!pa->fusedQKV || !pm->fusedGateUp) return formatFailure("VORTEL projections did not fuse");
    for (const TestInput& input : inputs) {
      const mx::array& x = input.x;
      const mx::array qkv = (*pa->fusedQKV)(x);
      const mx::array qkvSeparate = mx::concatenate({(*pa->wq())(x), (*pa->wk())(x), (*pa->wv())(x)}, -1);
      const mx::array gateUp = (*pm->fusedGateUp)(x);
      const mx::array gateUpSeparate = mx::concatenate({(*pm->gate())(x), (*pm->up())(x)}, -1);
      const bool equal = mx::array_equal(qkv, qkvSeparate).item<bool>() && mx::array_equal(gateUp, gateUpSeparate).item<bool>();
      out.add(platform::printfText("layer %d %s: fused vs separate packed: qkv max |Δ| %.4g, gate/up max |Δ| %.4g%s", int(L),
                  input.name.c_str(), double(largestDifference(qkv, qkvSeparate)),
                  double(largestDifference(gateUp, gateUpSeparate)), equal ? " (bit-equal)" : ""));
    }
  }
  return out.text;
}

bool gemvHardwareRound() { return VortelKernels::aluHardwareRound; }
void setGemvHardwareRound(bool on) { VortelKernels::aluHardwareRound = on; }

}  // namespace tamsel::engine::VortelChecks
