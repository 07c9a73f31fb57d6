#pragma once
// Test support without a test framework (the tests and the whole-road fuzz target use it): tiny
// random-weight towers for the streaming service.
#include <cstdint>
#include <memory>

#include "engine/streaming/inference_service.h"
#include "mx/mx.h"
#include "mx/testing/random_parameters.h"

namespace tamsel::engine::testing {

using mx::testing::randomize;

// Towers of the real vocabulary size (prompt ids embed as they are) but narrow and one layer deep.
inline InferenceService::Towers tinyTowers(int64_t hidden = 64, int64_t vocab = 151936) {
  const Qwen3DecoderConfig decoder{hidden, 1, 4, 2, 16, 128, vocab, 1e-6f, 1'000'000.0f, true};
  const AudioEncoderConfig encoder{128, 64, 4, 1, 128, 16, hidden, 50, 800};
  auto towers = InferenceService::Towers{std::make_shared<Qwen3Decoder>(decoder), std::make_shared<Qwen3AudioEncoder>(encoder)};
  randomize(*towers.decoder, 1);
  randomize(*towers.encoder, 1000);
  return towers;
}

}  // namespace tamsel::engine::testing
