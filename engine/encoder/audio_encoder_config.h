#pragma once
// The audio encoder's shape: widths, depth, chunking and the whole-clip attention window, with the
// presets of the released models.
#include <cstdint>

namespace tamsel::engine {

struct AudioEncoderConfig {
  std::int64_t melBins;       // mel bins of the input spectrogram
  std::int64_t dModel;        // width of the transformer rows
  std::int64_t nHeads;        // attention heads (head width dModel / nHeads)
  std::int64_t nLayers;       // transformer layers
  std::int64_t ffnDim;        // hidden width of each layer's MLP
  std::int64_t dsHiddenSize;  // channels of the three convolutions
  std::int64_t outputDim;     // width of the output rows (the decoder's hidden width)
  std::int64_t nWindow;       // half the chunk length: a chunk is 2 · nWindow mel frames
  std::int64_t nWindowInfer;  // attention window of the whole-clip pass, mel frames

  static const AudioEncoderConfig qwen3ASR;            // the 1.7B model
  static const AudioEncoderConfig qwen3ASR_0_6B;
  static const AudioEncoderConfig qwen3ForcedAligner;

  // Chunks in one whole-clip attention window (8 for every preset).
  constexpr std::int64_t maxSpanChunks() const { return nWindowInfer / (2 * nWindow); }
  // Mel frames of a chunk (100 for the presets).
  constexpr std::int64_t chunkFrames() const { return 2 * nWindow; }
  // Encoder rows of a chunk of `frames` real frames, 1 ≤ frames ≤ chunkFrames(): three stride-2
  // convolutions with padding 1 (13 for a full chunk of 100).
  static constexpr std::int64_t rowsForFrames(std::int64_t frames) { return (frames - 1) / 8 + 1; }
  // Frequency positions after the front end (16 for 128 bins).
  constexpr std::int64_t frontendFrequencies() const { return (melBins - 1) / 8 + 1; }

  friend constexpr bool operator==(const AudioEncoderConfig&, const AudioEncoderConfig&) = default;
};

inline constexpr AudioEncoderConfig AudioEncoderConfig::qwen3ASR{128, 1024, 16, 24, 4096, 480, 2048, 50, 800};
inline constexpr AudioEncoderConfig AudioEncoderConfig::qwen3ASR_0_6B{128, 896, 14, 18, 3584, 480, 1024, 50, 800};
inline constexpr AudioEncoderConfig AudioEncoderConfig::qwen3ForcedAligner{128, 1024, 16, 24, 4096, 480, 1024, 50, 800};

}  // namespace tamsel::engine
