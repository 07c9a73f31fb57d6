#pragma once
// The Qwen3-ASR audio tower: a log-mel spectrogram [1, melBins, T] to audio rows [1, R, outputDim],
// one row per 80 ms. Each 1 s chunk (100 frames) goes alone through three stride-2 convolutions and a
// projection, with positions restarting in every chunk (13 rows per full chunk); the rows then pass
// the transformer layers, a final norm and a two-layer head. The whole-clip pass lets rows attend
// within windows of maxSpanChunks chunks; the streaming modes (encoder_stream/) differ only in that.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/encoder/audio_encoder_config.h"
#include "engine/encoder/encoder_transformer_block.h"
#include "engine/encoder/sinusoidal_position_embedding.h"
#include "engine/pack_format/mlx_pack_failure.h"
#include "engine/vortel/vortel_joint.h"
#include "engine/vortel/vortel_tower.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

// Parameters (the encoder's own names): "conv2d1", "conv2d2", "conv2d3" (3 × 3, stride 2, padding 1,
// with bias; weights [out, 3, 3, in]), "conv_out" (dsHiddenSize · 16 → dModel, no bias),
// "layers.<i>.…" (EncoderTransformerBlock), "ln_post", "proj1" (dModel → dModel), "proj2"
// (dModel → outputDim). The positional table, the flags and the mask cache are never loaded.
class Qwen3AudioEncoder : public mx::nn::Module {
 public:
  explicit Qwen3AudioEncoder(const AudioEncoderConfig& config);
  std::string type_name() const override { return "Qwen3AudioEncoder"; }

  struct Frontend {
    mx::array rows;            // [B, R, dModel]
    std::int64_t rowsPerChunk; // 13
  };
  // Chunks [B, N, melBins, 2 · nWindow] through the conv front end, positions cast to the activations'
  // type. With lastChunkFrames in 1 … 99 each sequence keeps only its last chunk's rows that cover
  // real frames: 13 · (N − 1) + (lastChunkFrames − 1) / 8 + 1 rows.
  Frontend chunkFrontend(const mx::array& chunks, std::optional<std::int64_t> lastChunkFrames = std::nullopt) const;

  // The whole-clip pass of mel [1, melBins, T] (batch element 0 is read): rows attend within blocks
  // of windowRows rows (default: the largest chunk's rows · maxSpanChunks, 104 for clips of a full
  // chunk or more). Result [1, R, outputDim] with R = Σ (L_i − 1) / 8 + 1 over the chunks' frames L_i.
  mx::array operator()(const mx::array& mel, std::optional<std::int64_t> windowRows = std::nullopt) const;

  // The three convolutions with GELU and the channel-major flattening: chunk images
  // [n, melBins, 100, 1] → [n, 13, dsHiddenSize · 16]. Both passes share it.
  mx::array convStack(const mx::array& images) const;
  // One of the three convolutions (index 0 … 2) followed by GELU, [n, freqs, steps, channels] in and
  // out; `padding` replaces the layer's own (FrontendReuse writes the time padding out itself).
  mx::array convLayer(int index, const mx::array& x, std::optional<std::pair<int, int>> padding = std::nullopt) const;
  // The last convolution's output [n, freqs, steps, C] as [n, steps, C · freqs]: each time step's
  // features channel-major, frequency-minor.
  static mx::array flattenSteps(const mx::array& x);
  // conv_out of flattened steps [n, steps, C · freqs] plus the positions first … first + steps − 1,
  // cast to the rows' type: the front end's rows [n, steps, dModel].
  mx::array stepRows(const mx::array& steps, std::int64_t first) const;

  const mx::nn::Conv2d& conv1() const { return *child<mx::nn::Conv2d>("conv2d1"); }
  const mx::nn::Conv2d& conv2() const { return *child<mx::nn::Conv2d>("conv2d2"); }
  const mx::nn::Conv2d& conv3() const { return *child<mx::nn::Conv2d>("conv2d3"); }
  const mx::nn::Linear& convOut() const { return *child<mx::nn::Linear>("conv_out"); }
  std::vector<std::shared_ptr<EncoderTransformerBlock>> layers() const;
  const mx::nn::LayerNorm& lnPost() const { return *child<mx::nn::LayerNorm>("ln_post"); }
  const mx::nn::Linear& proj1() const { return *child<mx::nn::Linear>("proj1"); }
  const mx::nn::Linear& proj2() const { return *child<mx::nn::Linear>("proj2"); }
  // proj2(GELU(proj1(lnPost(x)))): the output head after the last layer.
  mx::array outputHead(const mx::array& x) const;


  AudioEncoderConfig config;
  SinusoidalPositionEmbedding positionalEmbedding;  // [(2 · nWindow − 1) / 8 + 101, dModel] float32
  bool fusedLayers = false;                         // set once the fused layer kernels are installed
  std::map<std::int64_t, mx::array> chunkCausalMasks;  // chunk-causal masks of the streaming passes, by key
};

}  // namespace tamsel::engine
