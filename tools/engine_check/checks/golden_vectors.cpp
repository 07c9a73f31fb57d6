#include "tools/engine_check/checks/golden_vectors.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/streaming/golden_decoder_replay.h"
#include "mx/io/safetensors.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using Metadata = std::unordered_map<std::string, std::string>;

GoldenCheckError mlpError(int code, std::string message) { return {"RewindMLPTrace", code, std::move(message)}; }

void requireQuiet(InferenceService& service, const char* what) {
  TAMSEL_CHECK(service.sessions().empty() && !service.decoder->goldenRecorder && !service.decoder->rewindTrace, what);
}

// Any entry, a dangling link too: a diagnostic never replaces a file or writes through a link.
bool occupied(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

std::expected<void, GoldenCheckError> write(const fs::path& file, const std::unordered_map<std::string, mx::array>& arrays,
                                            const Metadata& metadata, platform::Placement placement) {
  try {
    mx::save_safetensors(file.string(), arrays, metadata, placement);
  } catch (const mx::Error& error) {
    return std::unexpected(GoldenCheckError{"mx", 0, error.what()});
  }
  return {};
}

std::unordered_map<std::string, mx::array> parameters(const mx::nn::Module& module, bool skipResearch) {
  std::unordered_map<std::string, mx::array> arrays;
  for (const auto& [path, value] : module.flattened_parameters())
    if (!skipResearch || !path.starts_with("research_adapters.")) arrays.emplace(path, value);
  return arrays;
}

}  // namespace

std::expected<void, GoldenCheckError> exportGoldenWeights(const InferenceService& service, const fs::path& folder) {
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) return std::unexpected(GoldenCheckError{"filesystem", 0, "create " + folder.string() + ": " + code.message()});
  if (auto written = write(folder / "decoder.safetensors", parameters(*service.decoder, true), {},
                           platform::Placement::replace);
      !written)
    return written;
  return write(folder / "encoder.safetensors", parameters(*service.encoder, false), {}, platform::Placement::replace);
}

std::expected<int64_t, GoldenCheckError> verifyGoldenDecoderVectors(InferenceService& service, const fs::path& folder) {
  requireQuiet(service, "golden verification: the service must have no open session, golden recorder or trace");
  std::vector<fs::path> files;
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
    if (const fs::path& p = it->path(); p.filename().string().starts_with("decoder-") && p.extension() == ".safetensors")
      files.push_back(p);
  if (code) return std::unexpected(GoldenCheckError{"filesystem", 0, "list " + folder.string() + ": " + code.message()});
  std::ranges::sort(files, {}, [](const fs::path& p) { return p.filename().string(); });

  for (const fs::path& file : files) {
    auto replay = GoldenDecoderReplay::load(service.decoder, file);
    if (!replay) return std::unexpected(GoldenCheckError::of(replay.error()));
    auto outputs = replay->run(nullptr);
    if (!outputs) return std::unexpected(GoldenCheckError::of(outputs.error()));
    outputs->erase("expected_last_argmax");
    for (const auto& [name, ours] : *outputs) {
      auto theirs = replay->required(name);
      if (!theirs) return std::unexpected(GoldenCheckError::of(theirs.error()));
      // Other shapes cannot be subtracted: their residual is shown as infinite.
      const float residual = theirs->shape() == ours.shape() ? GoldenDecoderReplay::residual(ours, *theirs)
                                                             : std::numeric_limits<float>::infinity();
      if (!(residual == 0.0f))
        return std::unexpected(GoldenCheckError{"RewindGoldenReplay", 1,
                                                replay->fileName() + ": " + name + " residual " +
                                                    GoldenDecoderReplay::floatText(residual)});
    }
  }
  return int64_t(files.size());
}

std::expected<RewindMLPTraceResult, GoldenCheckError> exportGoldenMLPStages(InferenceService& service,
                                                                            const fs::path& trace,
                                                                            std::span<const int64_t> layers,
                                                                            const fs::path& output) {
  requireQuiet(service, "MLP stage export: the service must have no open session, golden recorder or trace");
  const auto blocks = service.decoder->layers();
  const bool valid =
      !layers.empty() && std::set<int64_t>(layers.begin(), layers.end()).size() == layers.size() &&
      std::ranges::all_of(layers, [&](int64_t l) {
        return l >= 0 && l < int64_t(blocks.size()) && blocks[size_t(l)]->mlpModule()->compiledEnabled;
      });
  if (!valid) return std::unexpected(mlpError(1, "MLP trace requires distinct valid layers and compiled MLPs"));
  if (occupied(output)) return std::unexpected(mlpError(2, "Refusing to replace existing MLP diagnostic"));

  mx::SafetensorsLoad loaded;
  try {
    loaded = mx::load_safetensors(trace.string(), mx::Device{mx::Device::cpu});
  } catch (const mx::Error& error) {
    return std::unexpected(GoldenCheckError{"mx", 0, error.what()});
  }
  const auto& [traced, metadata] = loaded;
  auto says = [&](const char* key, std::string_view value) {
    const auto found = metadata.find(key);
    return found != metadata.end() && found->second == value;
  };
  if (!says("schema", RewindDecoderTrace::schema) || !says("baseline_and_trace_exact", "true") ||
      !says("compiled_mlp", "true"))
    return std::unexpected(mlpError(3, "MLP inputs must come from a verified default decoder trace"));

  RewindMLPTraceResult result{.layers = {layers.begin(), layers.end()}};
  std::unordered_map<std::string, mx::array> arrays;
  const int64_t hidden = service.decoder->config.hiddenSize;
  for (int64_t layer : layers) {
    const auto input = traced.find(RewindDecoderTrace::layerKey(layer, "post_attention_norm"));
    const auto down = traced.find(RewindDecoderTrace::layerKey(layer, "mlp_down"));
    const bool usable = input != traced.end() && down != traced.end() && mx::is_floating(input->second.dtype()) &&
                        input->second.ndim() == 3 && input->second.shape(0) == 1 && input->second.shape(1) >= 1 &&
                        input->second.shape(2) == hidden;
    if (!usable)
      return std::unexpected(mlpError(4, "Missing or invalid captured MLP operands for layer " + std::to_string(layer)));
    std::map<std::string, mx::array> stages = blocks[size_t(layer)]->mlpModule()->goldenMLPStages(input->second);
    stages.insert_or_assign("captured_down", down->second);
    for (const auto& [actual, expected] : goldenMLPPairs)
      result.comparisons.push_back(compareGoldenMLP(layer, actual, expected, stages));
    for (const auto& [name, value] : stages) arrays.insert_or_assign(RewindDecoderTrace::layerKey(layer, name), value);
  }
  result.tensors = int64_t(arrays.size());
  const Metadata written{{"schema", "tamsel-rewind-mlp-stage-diagnostic-v1"},
                         {"source_trace", trace.string()},
                         {"transparent", result.transparent() ? "true" : "false"},
                         {"default_mlp_replaced", "false"},
                         {"observation", "separate multi-output compiled graph; exact comparisons required"},
                         {"reconstruction", "separate evaluated gate/up, compiled SiLU, product, down"},
                         {"exp_stages", "separate MLX primitives on observed gate operands"},
                         {"timing_claim", "false"},
                         {"model_parity_claim", "false"}};
  if (auto saved = write(output, arrays, written, platform::Placement::exclusive); !saved)
    return std::unexpected(saved.error());
  return result;
}

std::expected<void, GoldenCheckError> exportGoldenRoPECalibration(InferenceService& service, const fs::path& output) {
  requireQuiet(service, "RoPE calibration: the service must have no open session, golden recorder or trace");
  if (occupied(output))
    return std::unexpected(GoldenCheckError{"RewindDecoderTrace", 10, "Refusing to replace existing RoPE calibration"});
  const Qwen3Decoder::Arrays basis = service.decoder->goldenRoPEBasis(163);
  const Metadata metadata{{"schema", "tamsel-rewind-rope-calibration-v1"},
                          {"base", GoldenDecoderReplay::floatText(service.decoder->config.ropeTheta)},
                          {"head_width", std::to_string(service.decoder->config.headDim)},
                          {"positions", "163"},
                          {"offset", "0"},
                          {"traditional", "false"},
                          {"scale", "1"},
                          {"dtype", "F32"},
                          {"first_half", "cosine"},
                          {"second_half", "sine"},
                          {"source", "actual decoder layer-0 RoPE via applyRotaryPosition"},
                          {"purpose", "diagnose full-model RoPE coefficient versus rotation-arithmetic divergence"},
                          {"timing_claim", "false"},
                          {"model_parity_claim", "false"}};
  return write(output, {basis.begin(), basis.end()}, metadata, platform::Placement::exclusive);
}

}  // namespace tamsel::engine
