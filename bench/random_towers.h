#pragma once
// The towers of the 0.6B shapes with random weights as the default pack holds them: the constructors'
// seeded random initialisation in bfloat16, the decoder quantised to 8 bits (affine, group 64), so that
// every run decides the same tokens and so does the same work.
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "engine/streaming/inference_service.h"
#include "mx/mx.h"

namespace tamsel::bench {

inline engine::InferenceService::Towers randomTowers06B() {
  using namespace engine;
  mx::random::seed(2026);
  const auto bf16 = [](mx::nn::Module& module) {
    mx::nn::ParameterList params;
    for (const auto& [path, value] : module.flattened_parameters())
      params.push_back({path, mx::astype(value, mx::bfloat16)});
    module.update(params);
  };
  auto decoder = std::make_shared<Qwen3Decoder>(Qwen3DecoderConfig::qwen3ASR_0_6B);
  auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig::qwen3ASR_0_6B);
  bf16(*decoder);
  bf16(*encoder);
  DecoderQuantization::shipping.apply(*decoder);
  return {decoder, encoder};
}

// The streaming service over those towers with a two-word vocabulary (written into `folder`), fused,
// as the live road's benchmarks run it.
inline std::unique_ptr<engine::InferenceService> randomService06B(const std::filesystem::path& folder) {
  std::ofstream(folder / "vocab.json") << R"({"a": 0, "b": 1})";
  auto service = engine::InferenceService::make(randomTowers06B(),
                                                {.vocab = folder / "vocab.json", .fuseProjections = true, .fuseEncoder = true},
                                                platform::Clock::monotonic());
  if (!service) throw std::runtime_error(description(service.error()));
  return std::move(*service);
}

}  // namespace tamsel::bench
