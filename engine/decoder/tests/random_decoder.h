#pragma once
// Test support: a decoder with random weights drawn once per configuration and seed: embedding rows of
// unit scale, projections of 0.1, norm weights around 1, research adapters left at zero, so hidden states
// stay near unit size and greedy choices are seldom close ties. With it, what the ring tests read back:
// a cache's live slots in attention order, and a run of rows.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/ring_kv_cache.h"

namespace tamsel::engine::testing {

inline std::shared_ptr<Qwen3Decoder> randomDecoder(const Qwen3DecoderConfig& config, uint64_t seed) {
  static std::map<std::pair<std::string, uint64_t>, mx::nn::ParameterList> drawn;
  const auto key = std::make_pair(std::to_string(config.hiddenSize) + "/" + std::to_string(config.nLayers) + "/" +
                                      std::to_string(config.headDim) + "/" + std::to_string(config.intermediateSize) +
                                      "/" + std::to_string(config.vocabSize),
                                  seed);
  auto found = drawn.find(key);
  if (found == drawn.end()) {
    mx::nn::ParameterList params;
    for (const auto& [path, value] : Qwen3Decoder(config).flattened_parameters()) {
      if (path.starts_with("research_adapters")) {
        params.push_back({path, value});
        continue;
      }
      const bool norm = path.find("norm") != std::string::npos;
      const float scale = norm ? 0.2f : path.starts_with("embed") ? 1.0f : 0.1f;
      mx::array w = mx::random::normal(value.shape(), mx::float32, 0.0f, scale, mx::random::key(seed++));
      params.push_back({path, norm ? w + 1.0f : w});
    }
    found = drawn.emplace(key, std::move(params)).first;
  }
  auto decoder = std::make_shared<Qwen3Decoder>(config);
  decoder->update(found->second);
  return decoder;
}

inline std::vector<int64_t> liveOrder(const RingKVCache& c) {
  std::vector<int32_t> live = c.liveSlotIndices().to_vector<int32_t>();
  return {live.begin(), live.end()};
}

// Rows [from, to) of [batch, rows, ...].
inline mx::array rowsOf(const mx::array& x, int from, int to) { return x[mx::colon, mx::range(from, to)]; }

}  // namespace tamsel::engine::testing
