#pragma once
// Test support: tiny random-weight speech-model packs in the real layout, for every test that needs a
// pack (the pack loader, installation, the inference service, the engine adapter). The shapes are those
// of tinyArchitecture, added to MLXPack's test table on first use; every projection suits the int4 and
// quantized kernels (inputs a multiple of 256, outputs of 64).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/pack_format/aligned_safetensors.h"
#include "engine/pack_format/chunked_pack.h"
#include "engine/packs/loading/mlx_pack.h"

namespace tamsel::engine::packs::testing {

inline constexpr std::string_view tinyArchitecture = "tamsel-test-tiny";

// The tiny shapes (2 decoder layers 256 wide, 128 tokens; 1 encoder layer 256 wide), registered under
// tinyArchitecture.
const MLXPack::Configurations& tinyShapes();

struct TinyPack {
  std::string decoderQuant = "none";  // "none", or a quantization text: the stored tensors are quantized
  std::string encoderQuant = "none";
  bool vortelDecoder = false;  // projections and embedding stored as Vortel int4 codes (floating decoder)
  bool draft = false;          // a "draft." group of two arrays
  uint64_t seed = 7;
  // The model's shapes: the tiny ones, or a real architecture's ("qwen3-asr-0.6b") for benchmarks.
  std::string architecture = std::string(tinyArchitecture);
  MLXPack::Metadata metadata{};  // set over the written keys (a test may break one)
};

// The tensors ("decoder.…", "encoder.…", "draft.…") and metadata of a pack, and the dense float weights
// they came from (the same keys without quantization; empty for a Vortel decoder's packed matrices).
struct TinyPackWeights {
  AlignedSafetensors::Contents file;
  std::unordered_map<std::string, mx::array> dense;
};
TinyPackWeights tinyPackWeights(const TinyPack& pack);

// Writes dir/"model.safetensors" and a small dir/"vocab.json"; returns what was written.
TinyPackWeights writeTinyPack(const std::filesystem::path& dir, const TinyPack& pack);

// Cuts dir/<file> into chunks of chunkBytes (a multiple of 16 KiB), moves them into the chunk store
// beside dir, removes the file and writes dir/"layout.json" listing it.
ChunkedPack::Layout chunkFile(const std::filesystem::path& dir, const std::string& file, int64_t chunkBytes);

}  // namespace tamsel::engine::packs::testing
