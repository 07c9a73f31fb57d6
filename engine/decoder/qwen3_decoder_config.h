#pragma once
// Qwen3DecoderConfig: the shape of a Qwen3 text decoder, with the three built-in presets. Never read from
// a file: loaders pick a preset.
#include <cstdint>

namespace tamsel::engine {

struct Qwen3DecoderConfig {
  int64_t hiddenSize;        // width of the residual stream
  int64_t nLayers;           // decoder layers
  int64_t nHeads;            // query heads per layer
  int64_t nKVHeads;          // key/value heads per layer
  int64_t headDim;           // width of one head
  int64_t intermediateSize;  // MLP inner width
  int64_t vocabSize;         // rows of the token embedding
  float rmsNormEps;          // epsilon of every RMS norm
  float ropeTheta;           // rotary base
  bool tieWordEmbeddings;    // the output projection is the embedding matrix

  // In all three the attention width nHeads·headDim is 2048: the 1024-wide ones widen the stream in the
  // query projection and narrow it back in the output projection.
  static const Qwen3DecoderConfig qwen3ASR_1_7B;
  static const Qwen3DecoderConfig qwen3ASR_0_6B;
  static const Qwen3DecoderConfig qwen3ForcedAligner;  // vocabulary 152064, untied embeddings

  friend bool operator==(const Qwen3DecoderConfig&, const Qwen3DecoderConfig&) = default;
};

}  // namespace tamsel::engine
