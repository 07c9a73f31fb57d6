#include "tools/engine_check/checks/vortel_bench.h"

#include <cstdio>
#include <map>

#include "tools/engine_check/checks/forward_ablation.h"
#include "tools/engine_check/checks/forward_bench.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/encoder_transformer_block.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "mx/core/allocator.h"
#include "mx/nn/activations.h"
#include "mx/ops/random.h"
#include "platform/base/printf_text.h"
#include "platform/os/resident_footprint.h"

namespace tamsel::engine::VortelChecks {
namespace {

double megabytes(double bytes) { return bytes / 1'000'000.0; }

}  // namespace

void forceExecution(MLXPack::VortelExecution execution) {
  MLXPack::vortelExecution = execution;
  MLXPack::vortelExecutionForced = true;
}

std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> loadService(const std::filesystem::path& pack) {
  DecoderQuantization quant = DecoderQuantization::shipping;
  quant.floating = false;
  quant.loadedEmbedding = std::nullopt;
  quant.vortelPacked = false;
  return InferenceService::load({.commit = std::nullopt,
                                 .decoderQuant = quant,
                                 .modelDType = std::nullopt,
                                 .encoderQuant = std::nullopt,
                                 .decoderWeights = std::nullopt,
                                 .fuseProjections = false,
                                 .fuseEncoder = false,
                                 .pack = pack,
                                 .timingHeadFile = "timing-head.safetensors",
                                 .loadCompanions = false},
                                platform::Clock::monotonic());
}

double median(std::vector<double> seconds) { return upperMedian(std::move(seconds)); }

int64_t footprint() {
  const uint64_t bytes = platform::residentFootprint();
  return bytes == 0 ? -1 : int64_t(bytes);
}

std::string censusCategory(std::string_view name, mx::Dtype dtype) {
  if (name.ends_with(".scale") || name.ends_with(".mean_q") || name.ends_with(".mean_x")) return "VORTEL coefficients (FP32)";
  if ((name.find("self_attn.") != std::string_view::npos || name.find("mlp.") != std::string_view::npos) &&
      name.ends_with("_proj.weight"))
    return "projection weights (" + mx::dtype_name(dtype) + ")";
  return "other (" + mx::dtype_name(dtype) + ")";
}

std::expected<std::string, std::string> bench(const std::filesystem::path& pack, MLXPack::VortelExecution execution,
                                              const std::vector<int64_t>& rows, int iters) {
  if (iters < 1) return std::unexpected("bench: --iters below 1");
  forceExecution(execution);
  const double before = double(footprint());
  const double t0 = wallSeconds();
  auto loaded = loadService(pack);
  if (!loaded) return std::unexpected(description(loaded.error()));
  InferenceService& service = **loaded;
  const double t1 = wallSeconds();
  ReportLines report{.prefix = "bench: "};
  report.add(platform::printfText("execution %s: loaded in %.2f s", std::string(MLXPack::name(execution)).c_str(), t1 - t0));

  std::map<std::string, std::pair<int64_t, int64_t>> census;
  for (const auto& [name, value] : service.decoder->flattened_parameters()) {
    auto& [count, bytes] = census[censusCategory(name, value.dtype())];
    ++count;
    bytes += int64_t(value.nbytes());
  }
  for (const auto& [category, entry] : census)
    report.add(platform::printfText("  decoder %s: %d arrays, %.1f MB", category.c_str(), int(entry.first),
                                    megabytes(double(entry.second))));
  report.add(platform::printfText("  after load: MLX active %.1f MB, peak %.1f MB; footprint %.1f MB (%.1f MB before load)",
                                  megabytes(double(mx::get_active_memory())), megabytes(double(mx::get_peak_memory())),
                                  megabytes(double(footprint())), megabytes(before)));
  mx::reset_peak_memory();

  for (const int64_t r : rows) {
    const double seconds = benchForward(*service.decoder, RingLayout::standard, service.kvDType, r, 30, ForwardAblation::prod,
                                        iters, 3, service.draftHead.get());
    report.add(platform::printfText("  forward rows %4d: median %8.3f ms (%d iters)", int(r), seconds * 1000, iters));
  }
  report.add(platform::printfText("  forwards: MLX peak %.1f MB, active %.1f MB; footprint %.1f MB",
                                  megabytes(double(mx::get_peak_memory())), megabytes(double(mx::get_active_memory())),
                                  megabytes(double(footprint()))));

  const Qwen3AudioEncoder& encoder = *service.encoder;
  const auto chunkFrames = int32_t(encoder.config.chunkFrames()), melBins = int32_t(encoder.config.melBins);
  for (const int32_t span : {1, 2, 3, 5}) {
    const mx::array input = mx::astype(mx::random::normal({1, span, melBins, chunkFrames}, mx::float32), service.encoderDType);
    std::vector<double> recorded;
    for (int i = 0; i < iters + 3; ++i) {
      const double start = wallSeconds();
      mx::array x = encoder.chunkFrontend(input).rows;
      for (const auto& layer : encoder.layers()) x = (*layer)(x);
      x = encoder.proj2()(mx::nn::gelu(encoder.proj1()(encoder.lnPost()(x))));
      mx::eval(x);
      if (i >= 3) recorded.push_back(wallSeconds() - start);
    }
    report.add(platform::printfText("  encoder span %d chunk(s): median %8.3f ms", int(span), median(recorded) * 1000));
  }
  report.add(platform::printfText("  after encoder: MLX peak %.1f MB", megabytes(double(mx::get_peak_memory()))));
  return report.text;
}

}  // namespace tamsel::engine::VortelChecks
