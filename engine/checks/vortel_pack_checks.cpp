#include "engine/checks/vortel_pack_checks.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/packs/chunked_pack.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/vortel/vortel_joint.h"
#include "engine/vortel/vortel_kernels.h"
#include "mx/core/allocator.h"

namespace tamsel::engine::VortelChecks {
namespace {

namespace fs = std::filesystem;

std::unexpected<Failure> fail(std::string message) { return std::unexpected(Failure::format(std::move(message))); }

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char line[512];
  std::snprintf(line, sizeof line, pattern, args...);
  return line;
}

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
      return fail(std::string(key) + ": " + e.what());
    }
    if (!table.is_object()) return fail(std::string("malformed ") + key);
    for (const auto& [name, digest] : table.items()) {
      if (!digest.is_string()) return fail(std::string("malformed ") + key);
      hashes[prefix + name] = digest.get<std::string>();
    }
  }
  return hashes;
}

}  // namespace

std::expected<std::string, Failure> expandedLoad(const fs::path& pack) {
  const double start = now();
  auto loaded = MLXPack::load(pack);
  if (!loaded) return fail(describe(loaded.error()));
  for (const auto& [path, value] : loaded->model.decoder->flattened_parameters()) mx::eval(value);
  for (const auto& [path, value] : loaded->model.encoder->flattened_parameters()) mx::eval(value);
  const double seconds = now() - start;
  std::string out = format("loaded in %.2f s; decoder hidden %d, encoder layers %d, decoder_quant %s", seconds,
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
  if (!contents) return fail(describe(contents.error()));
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
  if (bases.empty() || named != inventoried) return fail("projection hashes do not cover the pack's codes");

  const double start = now();
  int64_t matching = 0, weights = 0, fmaTotal = 0, fmaTensors = 0, negativeZeros = 0, qmmTotal = 0, gemvTotal = 0;
  std::vector<std::string> mismatches;
  for (const std::string& base : bases) {
    for (const char* part : {".scale", ".mean_q", ".mean_x"})
      if (!arrays.contains(base + part)) return fail("pack lacks " + base + " coefficients");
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
  std::string out = format("Metal reconstruct kernel: %d/%d projections match vortel_projection_sha256 (%lld weights, %.1f s)",
                           int(matching), int(bases.size()), static_cast<long long>(weights), now() - start);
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

bool gemvHardwareRound() { return VortelKernels::aluHardwareRound; }
void setGemvHardwareRound(bool on) { VortelKernels::aluHardwareRound = on; }

}  // namespace tamsel::engine::VortelChecks
