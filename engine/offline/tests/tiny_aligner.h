#pragma once
// Test support for the forced aligner: tiny towers of the real layout (two decoder layers 64 wide over
// the aligner's real vocabulary, since the prompt ids are fixed; a one-layer encoder), installed as the
// loaders' presets, a byte-per-token tokenizer, and the checkpoint files of such towers.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/offline/aligner_test_presets.h"
#include "engine/offline/forced_aligner.h"
#include "engine/tokenizer/byte_level_alphabet.h"
#include "mx/io/safetensors.h"
#include "mx/mx.h"
#include "mx/testing/random_parameters.h"

namespace tamsel::engine::testing {

inline AlignerPresets tinyAlignerPresets() {
  return {{64, 2, 4, 2, 16, 128, 152064, 1e-6f, 1'000'000.0f, false}, {128, 64, 4, 1, 128, 16, 64, 50, 800}};
}

// A vocabulary of the 256 byte tokens (id = byte value) and no merges.
inline void writeByteTokenizer(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  nlohmann::json vocab = nlohmann::json::object();
  for (int b = 0; b < 256; ++b) {
    const char32_t c = byteLevelAlphabet().encode[size_t(b)];
    std::string utf8 = c < 0x80 ? std::string(1, char(c)) : std::string{char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    vocab[utf8] = b;
  }
  std::ofstream(dir / "vocab.json") << vocab.dump();
  std::ofstream(dir / "merges.txt") << "#version: 0.2\n";
}

struct TinyAlignerTowers {
  std::shared_ptr<Qwen3Decoder> decoder;
  std::shared_ptr<Qwen3AudioEncoder> encoder;
  std::shared_ptr<mx::nn::Linear> head;
};

inline TinyAlignerTowers tinyAlignerTowers(uint64_t seed = 1) {
  const AlignerPresets presets = tinyAlignerPresets();
  TinyAlignerTowers towers{std::make_shared<Qwen3Decoder>(presets.decoder), std::make_shared<Qwen3AudioEncoder>(presets.encoder),
                           std::make_shared<mx::nn::Linear>(64, ForcedAligner::timestampClasses, false)};
  mx::testing::randomize(*towers.decoder, seed);
  mx::testing::randomize(*towers.encoder, seed + 1000);
  // Logits of a few units, so that the arg-max is not a near-tie between classes.
  mx::testing::randomize(*towers.head, seed + 2000, 0.5f);
  return towers;
}

// The towers' checkpoint tensors: "thinker.model.", "thinker.audio_tower." (convolution kernels in the
// published [out, in, kh, kw] layout), "thinker.lm_head.weight"; the decoder's research adapters, which
// no published checkpoint has, are left out.
inline std::unordered_map<std::string, mx::array> checkpointTensors(const TinyAlignerTowers& towers) {
  std::unordered_map<std::string, mx::array> out;
  for (const auto& [name, value] : towers.decoder->flattened_parameters())
    if (!name.starts_with("research_adapters")) out.insert_or_assign("thinker.model." + name, value);
  for (const auto& [name, value] : towers.encoder->flattened_parameters()) {
    const bool kernel = name.find("conv2d") != std::string::npos && name.ends_with(".weight") && value.ndim() == 4;
    out.insert_or_assign("thinker.audio_tower." + name, kernel ? mx::transpose(value, {0, 3, 1, 2}) : value);
  }
  out.insert_or_assign("thinker.lm_head.weight", towers.head->weight());
  return out;
}

inline void writeCheckpoint(const std::filesystem::path& dir, const std::unordered_map<std::string, mx::array>& tensors) {
  writeByteTokenizer(dir);
  mx::save_safetensors((dir / "model.safetensors").string(), tensors);
}

// Installs the tiny presets for one test's lifetime.
struct TinyAlignerPresetsScope {
  TinyAlignerPresetsScope() { useAlignerPresets(tinyAlignerPresets()); }
  ~TinyAlignerPresetsScope() { useAlignerPresets(std::nullopt); }
};

}  // namespace tamsel::engine::testing
