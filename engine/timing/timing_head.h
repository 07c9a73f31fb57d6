#pragma once
// The timing head: a small cross-attention network, stored in its own "tamsel-timing-head/1"
// safetensors file, that scores for each decoded token where in the audio rows its word starts and
// where it ends. TimingDecode::monotoneSpans turns the scores of a word sequence into frames.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "mx/mx.h"
#include "mx/nn/layers.h"

namespace tamsel::engine {

// Why a head file could not be used: `read`, the array layer's load error passed on with its text
// unchanged; `pack`, wrong metadata or tensors ("timing head pack: " + text).
struct TimingHeadError {
  enum class Kind { read, pack };
  Kind kind;
  std::string text;

  static TimingHeadError pack(std::string text) { return {Kind::pack, std::move(text)}; }
  std::string description() const { return kind == Kind::pack ? "timing head pack: " + text : text; }
};

class TimingHead {
 public:
  // The width of the head's query and key vectors.
  static constexpr int rank = 128;

  // Loads a head file and checks its metadata ("format" "tamsel-timing-head/1", "kind"
  // "cross-encoder") and that it holds every tensor of the head with a fitting shape.
  static std::expected<TimingHead, TimingHeadError> load(const std::filesystem::path& url);

  // Start and end scores of T tokens over A audio rows → float [T, 2, A] (row 0 start, row 1 end).
  //   q       [T, Dq]  the queries of the tokens to be timed (a word timer joins two decoder states)
  //   audio   [A, Da]  the decoder's hidden states at the audio rows
  //   encoder [A, De]  the audio encoder's rows matching them
  //   mask    [A] bool true for the rows that may be matched; the others score −infinity
  // Inputs whose widths do not fit the head are the array layer's shape errors (mx::Error).
  mx::array operator()(const mx::array& q, const mx::array& audio, const mx::array& encoder,
                       const mx::array& mask) const;

  // Every array of the head file, by tensor name.
  const std::unordered_map<std::string, mx::array>& w() const { return w_; }
  // The file's "kind" metadata value.
  const std::string& kind() const { return kind_; }

  // The exact GELU, 0.5 · x · (1 + erf(x / √2)).
  static mx::array gelu(const mx::array& x);

 private:
  TimingHead(std::unordered_map<std::string, mx::array> w, std::string kind);

  // x · weightᵀ (+ bias) of the layer whose tensors start with `name`.
  mx::array linear(const mx::array& x, const std::string& name) const;
  // Layer norm over the last axis (ε 1e-5) with `name`'s weight and bias.
  mx::array layerNorm(const mx::array& x, const std::string& name) const;
  // Four-head attention of q [B, Lq, 128] over kv [1, Lk, 128] (shared by every batch entry) with the
  // stacked projection `name`.in_proj_*, keys masked by mask [Lk], then `name`.out_proj.
  mx::array attention(const mx::array& q, const mx::array& kv, const mx::array& mask, const std::string& name) const;

  std::unordered_map<std::string, mx::array> w_;
  std::string kind_;
  // The head's linear layers over the arrays of w_, by name prefix ("query.0", "blocks.1.ffn.3", …).
  std::unordered_map<std::string, std::shared_ptr<mx::nn::Linear>> linears_;
};

}  // namespace tamsel::engine
