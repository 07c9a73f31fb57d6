#include "mx/nn/layers.h"

#include <cmath>

#include "mx/fast/fast.h"
#include "mx/ops/creation.h"
#include "mx/ops/elementwise.h"
#include "mx/ops/indexing.h"
#include "mx/ops/linalg.h"
#include "mx/ops/random.h"
#include "mx/ops/shape.h"

namespace tamsel::mx::nn {

namespace {

thread_local int placeholderScopes = 0;

array placeholder(const Shape& shape, Dtype dtype) { return broadcast_to(array(0.0f, dtype), shape); }

array uniform_init(const Shape& shape, float limit) {
  if (PlaceholderParameters::active()) return placeholder(shape, float32);
  return random::uniform(array(-limit), array(limit), shape, float32);
}

// The quantised arrays of a placeholder weight [O, K]: those of one zero row, broadcast to O rows (the
// quantiser still checks the format against K).
std::vector<array> placeholderQuantized(const array& weight, const QuantizationSpec& spec) {
  const int rows = weight.shape(0);
  std::vector<array> row = mx::quantize(zeros({1, weight.shape(1)}, weight.dtype()), spec.group_size, spec.bits, spec.mode);
  for (auto& a : row)
    if (a.valid()) a = placeholder({rows, a.shape(1)}, a.dtype());
  return row;
}

std::vector<array> quantizeWeight(const array& weight, const QuantizationSpec& spec) {
  if (PlaceholderParameters::active() && isPlaceholder(weight) && weight.ndim() == 2) return placeholderQuantized(weight, spec);
  return mx::quantize(weight, spec.group_size, spec.bits, spec.mode);
}

// Unpacked width of a quantised matrix from its packed words.
int unpacked(const array& w, int bits) { return static_cast<int>(int64_t(w.shape(-1)) * 32 / bits); }

}  // namespace

PlaceholderParameters::PlaceholderParameters() { ++placeholderScopes; }
PlaceholderParameters::~PlaceholderParameters() { --placeholderScopes; }
bool PlaceholderParameters::active() { return placeholderScopes > 0; }

// A view of one stored element standing for many.
bool isPlaceholder(const array& a) { return a.size() > 1 && a.buffer()->nbytes <= a.itemsize(); }

Linear::Linear(int input_dims, int output_dims, bool bias) {
  float limit = 1.0f / std::sqrt(float(std::max(input_dims, 1)));
  set_parameter("weight", uniform_init({output_dims, input_dims}, limit));
  set_parameter("bias", bias ? std::optional<array>(uniform_init({output_dims}, limit)) : std::nullopt);
}

Linear::Linear(array weight, std::optional<array> bias) {
  set_parameter("weight", std::move(weight));
  set_parameter("bias", std::move(bias));
}

array Linear::operator()(const array& x) const {
  const array& w = weight();
  if (const array* b = bias()) return addmm(*b, x, transpose(w));
  return matmul(x, transpose(w));
}

std::pair<int, int> Linear::shape() const { return {weight().shape(0), weight().shape(1)}; }

QuantizedLinear::QuantizedLinear(array weight, std::optional<array> bias, array scales, std::optional<array> biases,
                                 int group_size, int bits, const std::string& mode, std::optional<array> global_scale)
    : Linear(std::move(weight), std::move(bias)),
      group_size_(group_size),
      bits_(bits),
      mode_(mode),
      global_scale_(std::move(global_scale)) {
  set_parameter("scales", std::move(scales));
  set_parameter("biases", std::move(biases));
}

std::shared_ptr<QuantizedLinear> QuantizedLinear::from(const Linear& linear, const QuantizationSpec& spec) {
  std::vector<array> q = quantizeWeight(linear.weight(), spec);
  q.resize(3);  // affine gives biases; the floating modes leave a null array
  auto layer = std::make_shared<QuantizedLinear>(q[0], std::nullopt, q[1], std::nullopt, spec.group_size, spec.bits,
                                                 spec.mode);
  if (const array* b = linear.bias()) layer->set_parameter("bias", *b);
  if (q[2].valid()) layer->set_parameter("biases", q[2]);
  return layer;
}

array QuantizedLinear::operator()(const array& x) const {
  const array* qb = biases();
  array y = quantized_matmul(x, weight(), scales(), qb ? std::optional<array>(*qb) : std::nullopt, true, group_size_,
                             bits_, mode_, global_scale_);
  if (const array* b = bias()) y = add(y, *b);
  return y;
}

std::pair<int, int> QuantizedLinear::shape() const { return {weight().shape(0), unpacked(weight(), bits_)}; }

Embedding::Embedding(int count, int dims) {
  if (PlaceholderParameters::active()) {
    set_parameter("weight", placeholder({count, dims}, float32));
    return;
  }
  set_parameter("weight", random::normal({count, dims}, float32, 0.0f, 1.0f / std::sqrt(float(std::max(dims, 1)))));
}

Embedding::Embedding(array weight) { set_parameter("weight", std::move(weight)); }

array Embedding::operator()(const array& ids) const { return take(weight(), ids, 0); }

array Embedding::as_linear(const array& x) const { return matmul(x, transpose(weight())); }

std::pair<int, int> Embedding::shape() const { return {weight().shape(0), weight().shape(1)}; }

QuantizedEmbedding::QuantizedEmbedding(array weight, array scales, std::optional<array> biases, int group_size,
                                       int bits, const std::string& mode, std::optional<array> global_scale)
    : Embedding(std::move(weight)), group_size_(group_size), bits_(bits), mode_(mode), global_scale_(std::move(global_scale)) {
  set_parameter("scales", std::move(scales));
  set_parameter("biases", std::move(biases));
}

std::shared_ptr<QuantizedEmbedding> QuantizedEmbedding::from(const Embedding& embedding, const QuantizationSpec& spec) {
  std::vector<array> q = quantizeWeight(embedding.weight(), spec);
  q.resize(3);
  auto layer = std::make_shared<QuantizedEmbedding>(q[0], q[1], std::nullopt, spec.group_size, spec.bits, spec.mode);
  if (q[2].valid()) layer->set_parameter("biases", q[2]);
  return layer;
}

array QuantizedEmbedding::operator()(const array& ids) const {
  array flat = flatten(ids);
  array w = take(weight(), flat, 0);
  array s = take(scales(), flat, 0);
  std::optional<array> b;
  if (const array* qb = biases()) b = take(*qb, flat, 0);
  Dtype t = mode_ == "affine" ? scales().dtype() : bfloat16;
  array rows = dequantize(w, s, b, group_size_, bits_, mode_, global_scale_, t);
  Shape shape = ids.shape();
  shape.push_back(rows.shape(-1));
  return reshape(rows, shape);
}

array QuantizedEmbedding::as_linear(const array& x) const {
  const array* qb = biases();
  return quantized_matmul(x, weight(), scales(), qb ? std::optional<array>(*qb) : std::nullopt, true, group_size_,
                          bits_, mode_, global_scale_);
}

std::pair<int, int> QuantizedEmbedding::shape() const { return {weight().shape(0), unpacked(weight(), bits_)}; }

Conv2d::Conv2d(int in_channels, int out_channels, std::pair<int, int> kernel, std::pair<int, int> stride,
               std::pair<int, int> padding, std::pair<int, int> dilation, int groups, bool bias)
    : stride_(stride), padding_(padding), dilation_(dilation), groups_(groups) {
  float limit = 1.0f / std::sqrt(float(std::max(1, in_channels * kernel.first * kernel.second / groups)));
  set_parameter("weight", uniform_init({out_channels, kernel.first, kernel.second, in_channels / groups}, limit));
  set_parameter("bias", bias ? std::optional<array>(zeros({out_channels})) : std::nullopt);
}

array Conv2d::operator()(const array& x) const { return (*this)(x, padding_); }

array Conv2d::operator()(const array& x, std::pair<int, int> padding) const {
  array y = conv2d(x, parameter("weight"), stride_, padding, dilation_, groups_);
  if (const array* b = find_parameter("bias")) y = add(y, *b);
  return y;
}

LayerNorm::LayerNorm(int dims, float eps, bool affine, bool bias) : eps_(eps) {
  set_parameter("weight", affine ? std::optional<array>(ones({dims})) : std::nullopt);
  set_parameter("bias", affine && bias ? std::optional<array>(zeros({dims})) : std::nullopt);
}

array LayerNorm::operator()(const array& x) const {
  const array* w = find_parameter("weight");
  const array* b = find_parameter("bias");
  return fast::layer_norm(x, w ? std::optional<array>(*w) : std::nullopt, b ? std::optional<array>(*b) : std::nullopt,
                          eps_);
}

RMSNorm::RMSNorm(int dims, float eps) : eps_(eps) { set_parameter("weight", ones({dims})); }

array RMSNorm::operator()(const array& x) const { return fast::rms_norm(x, parameter("weight"), eps_); }

RoPE::RoPE(int dims, bool traditional, float base, float scale)
    : dims_(dims), traditional_(traditional), base_(base), scale_(scale) {}

array RoPE::operator()(const array& x, int offset) const {
  return fast::rope(x, dims_, traditional_, base_, scale_, offset);
}

array RoPE::operator()(const array& x, const array& offset) const {
  return fast::rope(x, dims_, traditional_, base_, scale_, offset);
}

void quantize(Module& model, const QuantizeFilter& filter) {
  std::vector<std::pair<std::string, ModulePtr>> replacements;
  for (auto& [path, m] : model.leaf_modules()) {
    if (dynamic_cast<QuantizedLinear*>(m.get()) || dynamic_cast<QuantizedEmbedding*>(m.get())) continue;
    if (auto* linear = dynamic_cast<Linear*>(m.get())) {
      if (auto spec = filter(path, *m)) replacements.emplace_back(path, QuantizedLinear::from(*linear, *spec));
    } else if (auto* embedding = dynamic_cast<Embedding*>(m.get())) {
      if (auto spec = filter(path, *m)) replacements.emplace_back(path, QuantizedEmbedding::from(*embedding, *spec));
    }
  }
  if (!replacements.empty()) model.update_modules(replacements);
}

void quantize(Module& model, const QuantizationSpec& spec,
              const std::function<bool(const std::string&, const Module&)>& predicate) {
  quantize(model, [&](const std::string& path, const Module& m) -> std::optional<QuantizationSpec> {
    if (predicate && !predicate(path, m)) return std::nullopt;
    return spec;
  });
}

}  // namespace tamsel::mx::nn
