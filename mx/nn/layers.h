#pragma once
// The layers the speech engine is built from, with mlx's parameter keys ("weight", "bias", "scales",
// "biases") and shapes: a quantised linear is a Linear and a quantised embedding an Embedding, so code
// that holds a Linear keeps working after nn::quantize swapped it.
#include <functional>
#include <optional>

#include "mx/nn/module.h"
#include "mx/quant/quantized.h"

namespace tamsel::mx::nn {

// y = x · weightᵀ (+ bias): weight [out, in], bias [out].
class Linear : public Module {
 public:
  Linear(int input_dims, int output_dims, bool bias = true);
  Linear(array weight, std::optional<array> bias);
  std::string type_name() const override { return "Linear"; }
  virtual array operator()(const array& x) const;
  // (output, input) widths.
  virtual std::pair<int, int> shape() const;
  const array& weight() const { return parameter("weight"); }
  const array* bias() const { return find_parameter("bias"); }
};

struct QuantizationSpec {
  int group_size = 64;
  int bits = 4;
  std::string mode = "affine";
};

// A Linear whose weight is quantised: weight (packed uint32 codes), scales, biases (affine), bias.
class QuantizedLinear : public Linear {
 public:
  QuantizedLinear(array weight, std::optional<array> bias, array scales, std::optional<array> biases, int group_size,
                  int bits, const std::string& mode = "affine", std::optional<array> global_scale = std::nullopt);
  // Quantises a dense layer's weight.
  static std::shared_ptr<QuantizedLinear> from(const Linear& linear, const QuantizationSpec& spec);
  std::string type_name() const override { return "QuantizedLinear"; }
  array operator()(const array& x) const override;
  std::pair<int, int> shape() const override;
  const array& scales() const { return parameter("scales"); }
  const array* biases() const { return find_parameter("biases"); }
  int group_size() const { return group_size_; }
  int bits() const { return bits_; }
  const std::string& mode() const { return mode_; }
  const std::optional<array>& global_scale() const { return global_scale_; }

 private:
  int group_size_;
  int bits_;
  std::string mode_;
  std::optional<array> global_scale_;
};

// Rows of weight [count, dims] by token id; as_linear uses the same matrix as an output layer.
class Embedding : public Module {
 public:
  Embedding(int count, int dims);
  explicit Embedding(array weight);
  std::string type_name() const override { return "Embedding"; }
  virtual array operator()(const array& ids) const;
  // x · weightᵀ: scores over the rows (a tied output head).
  virtual array as_linear(const array& x) const;
  virtual std::pair<int, int> shape() const;
  const array& weight() const { return parameter("weight"); }
};

class QuantizedEmbedding : public Embedding {
 public:
  QuantizedEmbedding(array weight, array scales, std::optional<array> biases, int group_size, int bits,
                     const std::string& mode = "affine", std::optional<array> global_scale = std::nullopt);
  static std::shared_ptr<QuantizedEmbedding> from(const Embedding& embedding, const QuantizationSpec& spec);
  std::string type_name() const override { return "QuantizedEmbedding"; }
  // Gathers the ids' rows of codes, scales and biases and dequantises only those.
  array operator()(const array& ids) const override;
  array as_linear(const array& x) const override;
  std::pair<int, int> shape() const override;
  const array& scales() const { return parameter("scales"); }
  const array* biases() const { return find_parameter("biases"); }
  int group_size() const { return group_size_; }
  int bits() const { return bits_; }
  const std::string& mode() const { return mode_; }
  const std::optional<array>& global_scale() const { return global_scale_; }

 private:
  int group_size_;
  int bits_;
  std::string mode_;
  std::optional<array> global_scale_;
};

// Channels-last 2-D convolution: weight [out, kh, kw, in / groups], bias [out].
class Conv2d : public Module {
 public:
  Conv2d(int in_channels, int out_channels, std::pair<int, int> kernel, std::pair<int, int> stride = {1, 1},
         std::pair<int, int> padding = {0, 0}, std::pair<int, int> dilation = {1, 1}, int groups = 1, bool bias = true);
  std::string type_name() const override { return "Conv2d"; }
  array operator()(const array& x) const;
  // The same convolution with other padding (a caller that writes some padding out itself).
  array operator()(const array& x, std::pair<int, int> padding) const;
  std::pair<int, int> stride() const { return stride_; }
  std::pair<int, int> padding() const { return padding_; }

 private:
  std::pair<int, int> stride_, padding_, dilation_;
  int groups_;
};

// Layer norm over the last axis with weight and bias (both optional).
class LayerNorm : public Module {
 public:
  explicit LayerNorm(int dims, float eps = 1e-5f, bool affine = true, bool bias = true);
  std::string type_name() const override { return "LayerNorm"; }
  array operator()(const array& x) const;
  float eps() const { return eps_; }

 private:
  float eps_;
};

// RMS norm over the last axis with a weight.
class RMSNorm : public Module {
 public:
  explicit RMSNorm(int dims, float eps = 1e-5f);
  std::string type_name() const override { return "RMSNorm"; }
  array operator()(const array& x) const;
  float eps() const { return eps_; }

 private:
  float eps_;
};

// Rotary embedding (no parameters) with an integer or per-row offset.
class RoPE : public Module {
 public:
  explicit RoPE(int dims, bool traditional = false, float base = 10000.0f, float scale = 1.0f);
  std::string type_name() const override { return "RoPE"; }
  array operator()(const array& x, int offset = 0) const;
  array operator()(const array& x, const array& offset) const;

 private:
  int dims_;
  bool traditional_;
  float base_;
  float scale_;
};

// While a scope lives on this thread, new Linear, Embedding and Conv layers get placeholder parameters
// (a zero-stride view of one zero: the shape and type, no memory), and quantising a layer whose weight is
// a placeholder gives placeholders of the quantised shapes without computing anything. Loaders that set
// every parameter afterwards (update() with Verify::allModelKeysSet) build models this way, so that
// building costs nothing next to the weights they map; a placeholder is never meant to be computed with.
class PlaceholderParameters {
 public:
  PlaceholderParameters();
  ~PlaceholderParameters();
  PlaceholderParameters(const PlaceholderParameters&) = delete;
  PlaceholderParameters& operator=(const PlaceholderParameters&) = delete;
  static bool active();
};
// Whether `a` is such a placeholder (more than one element over the storage of one).
bool isPlaceholder(const array& a);

// Replaces every Linear and Embedding below `model` for which the filter gives a quantisation by its
// quantised form (layers already quantised are left alone).
using QuantizeFilter = std::function<std::optional<QuantizationSpec>(const std::string& path, const Module& module)>;
void quantize(Module& model, const QuantizeFilter& filter);
// Every Linear and Embedding (that the predicate accepts, when given) with one quantisation.
void quantize(Module& model, const QuantizationSpec& spec = {},
              const std::function<bool(const std::string&, const Module&)>& predicate = nullptr);

}  // namespace tamsel::mx::nn
