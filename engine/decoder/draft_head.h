#pragma once
// DraftHead: a small network that guesses the next few tokens from the decoder's last hidden state, so
// that one decoder forward can verify several guesses instead of decoding them one by one. Each guess
//   hₖ₊₁ = RMSNorm(hₖ + fc2(SiLU(fc1([hₖ, E(tₖ)])))),   tₖ₊₁ = vocab[argmax(hₖ₊₁ · E(vocab)ᵀ)]
// scores against the decoder's own token embedding E, restricted to the head's vocabulary.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

class Qwen3Decoder;

// Why a head could not be built or used.
//   missingTensor  fc1, fc2, norm or vocab is absent: "draft head <source> lacks fc1/fc2/norm/vocab";
//   read           the array layer could not load the file: its error text, unchanged;
//   invalidTensor  an array has the wrong type or shape, or does not fit the decoder the head first
//                  drafts with: "draft head <source>: <problem>".
struct DraftHeadError {
  enum class Kind { missingTensor, read, invalidTensor };
  Kind kind = Kind::missingTensor;
  std::string source;  // missingTensor, invalidTensor: the name of the arrays (a file path)
  std::string text;    // read: the load error; invalidTensor: the problem

  static DraftHeadError missingTensor(std::string source) { return {Kind::missingTensor, std::move(source), {}}; }
  static DraftHeadError read(std::string text) { return {Kind::read, {}, std::move(text)}; }
  static DraftHeadError invalidTensor(std::string source, std::string problem) {
    return {Kind::invalidTensor, std::move(source), std::move(problem)};
  }
  std::string description() const;
};

// Shared by reference: the first draft fills the output table and keeps it, unguarded, so a head is
// used from one thread at a time (the pulse loop's).
class DraftHead {
 public:
  // A matrix [out, in] held dense or quantized; applied as x · matrixᵀ.
  struct Projection {
    mx::array weight;                      // [out, in] floating (dense), or packed codes [out, in·bits/32] uint32
    std::optional<mx::array> scales;       // [out, in / groupSize]; present exactly when quantized
    std::optional<mx::array> biases;       // [out, in / groupSize]; affine codes only
    int groupSize = 0;                     // 0 when dense
    int bits = 0;                          // 0 when dense
    std::string mode = "affine";           // the quantization layout of the codes
    std::optional<mx::array> globalScale;  // nvfp4 codes only

    // A dense matrix, used as it is.
    static Projection dense(mx::array matrix);
    // Affine quantization of `matrix` (its width a multiple of groupSize), evaluated at once so the
    // first product does not pay for it.
    static Projection quantizing(const mx::array& matrix, int bits, int groupSize);
    // The rows `vocab` (int32 [V]) of a quantized embedding's codes, scales and biases, in the
    // embedding's own layout: the head scores against exactly the weights the decoder embeds with.
    static Projection rows(const mx::array& vocab, const mx::nn::QuantizedEmbedding& embedding);

    bool quantized() const { return scales.has_value(); }
    // x [..., in] → [..., out]: the quantized product when quantized, else the dense one.
    mx::array operator()(const mx::array& x) const;
  };

  // One guess: the residual block that turns (h, embedding of the token just chosen) into the next h.
  struct Step {
    Projection fc1;  // 2·H → inner: h and the token embedding side by side
    Projection fc2;  // inner → H
    mx::array norm;  // [H] RMS-norm weight

    // prefix + "fc1.weight", "fc2.weight", "norm.weight"; absent when any of them is. With bits, fc1
    // and fc2 are quantized (affine, groups of 64). The arrays must have been checked by DraftHead.
    static std::optional<Step> make(const std::unordered_map<std::string, mx::array>& arrays,
                                    const std::string& prefix, std::optional<int> bits);
    // h [..., H], e [..., H] (h's type) → RMSNorm(h + fc2(SiLU(fc1([h, e])))), ε 1e-6.
    mx::array operator()(const mx::array& h, const mx::array& e) const;
  };

  // Builds a head from "fc1.weight" [inner, 2·H], "fc2.weight" [H, inner], "norm.weight" [H] (floating)
  // and "vocab" [V] (integer token ids, V ≥ 1), plus the optional chain step under "chain." (used when
  // all three of its weights are present). `source` only names the arrays in errors. bits (2, 3, 4, 5, 6
  // or 8; anything else stops the process) quantizes fc1 and fc2 and lets the table use a quantized
  // embedding's rows. Everything that can be checked without the decoder is checked here.
  static std::expected<std::shared_ptr<DraftHead>, DraftHeadError> make(
      const std::unordered_map<std::string, mx::array>& arrays, const std::string& source, std::optional<int> bits);
  // Loads every array of a safetensors file on the CPU and continues as make(arrays, url's path, bits);
  // a file the array layer refuses is a `read` error carrying its text unchanged.
  static std::expected<std::shared_ptr<DraftHead>, DraftHeadError> load(const std::filesystem::path& url,
                                                                         std::optional<int> bits);

  // depth guesses after each of `tokens` → int32 [tokens' shape…, depth], every id a member of vocab.
  //   hidden [..., H]  the decoder's hidden state where the scores that chose `tokens` were made
  //   tokens [...]     int32 ids just chosen (hidden's shape without its last axis)
  // The first call builds the table from `decoder`'s embedding (the quantized rows of a quantized
  // embedding when the head has bits, the dense lookup otherwise) and keeps it for the head's life. A
  // head whose width or vocabulary does not fit that decoder is an invalidTensor error and builds no
  // table. depth < 1 or a hidden state of another width stops the process.
  std::expected<mx::array, DraftHeadError> draft(const mx::array& hidden, const mx::array& tokens,
                                                 const Qwen3Decoder& decoder, int depth);

  const Step first;                 // the first guess
  const std::optional<Step> chain;  // every later guess; `first` when absent
  const mx::array vocab;            // int32 [V] the ids the head may propose, in the order of its scores
  const std::optional<int> bits;    // the width the head was asked to quantize to
  // The output matrix, one row per vocab entry; absent until the first draft.
  const std::optional<Projection>& table() const { return table_; }

 private:
  DraftHead(Step first, std::optional<Step> chain, mx::array vocab, std::optional<int> bits, std::string source,
            int64_t largestId);
  std::optional<DraftHeadError> buildTable(const Qwen3Decoder& decoder);

  std::string source_;
  int64_t largestId_;  // the largest id of vocab, checked against the decoder's vocabulary
  std::optional<Projection> table_;
};

}  // namespace tamsel::engine
