#include "engine/decoder/draft_head.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "engine/decoder/qwen3_decoder.h"
#include "platform/base/check.h"
#include "mx/fast/fast.h"
#include "mx/nn/activations.h"

namespace tamsel::engine {
namespace {

constexpr int stepGroupSize = 64;
constexpr float stepEps = 1e-6f;

using Arrays = std::unordered_map<std::string, mx::array>;

std::string shapeText(const mx::Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

std::string describe(const std::string& name, const mx::array& a) {
  return name + " is " + mx::dtype_name(a.dtype()) + " " + shapeText(a.shape());
}

bool hasStep(const Arrays& arrays, const std::string& prefix) {
  return arrays.contains(prefix + "fc1.weight") && arrays.contains(prefix + "fc2.weight") &&
         arrays.contains(prefix + "norm.weight");
}

// The problem with a present step's weights: fc1 [inner, 2·H], fc2 [H, inner], norm [H], all floating
// and non-empty, with H the width the head was given; with bits, both matrices' widths split into
// whole quantization groups.
std::optional<std::string> checkStep(const Arrays& arrays, const std::string& prefix, int64_t width,
                                     std::optional<int> bits) {
  const std::string fc1Name = prefix + "fc1.weight", fc2Name = prefix + "fc2.weight", normName = prefix + "norm.weight";
  const mx::array &fc1 = arrays.at(fc1Name), &fc2 = arrays.at(fc2Name), &norm = arrays.at(normName);
  for (const auto& [name, a] : {std::pair{fc1Name, fc1}, std::pair{fc2Name, fc2}, std::pair{normName, norm}})
    if (!mx::is_floating(a.dtype())) return describe(name, a) + ", not floating";
  if (norm.ndim() != 1 || norm.shape(0) != width)
    return describe(normName, norm) + ", not [" + std::to_string(width) + "]";
  if (fc1.ndim() != 2 || fc1.shape(0) < 1 || fc1.shape(1) != 2 * width)
    return describe(fc1Name, fc1) + ", not [inner, " + std::to_string(2 * width) + "]";
  const int64_t inner = fc1.shape(0);
  if (fc2.ndim() != 2 || fc2.shape(0) != width || fc2.shape(1) != inner)
    return describe(fc2Name, fc2) + ", not [" + std::to_string(width) + ", " + std::to_string(inner) + "]";
  if (bits) {
    for (const auto& [name, a] : {std::pair{fc1Name, fc1}, std::pair{fc2Name, fc2}})
      if (a.shape(1) % stepGroupSize != 0)
        return describe(name, a) + ": its width is not a multiple of the quantization group " +
               std::to_string(stepGroupSize);
  }
  return std::nullopt;
}

}  // namespace

std::string DraftHeadError::description() const {
  switch (kind) {
    case Kind::missingTensor: return "draft head " + source + " lacks fc1/fc2/norm/vocab";
    case Kind::read: return text;
    case Kind::invalidTensor: return "draft head " + source + ": " + text;
  }
  return text;
}

DraftHead::Projection DraftHead::Projection::dense(mx::array matrix) {
  Projection p;
  p.weight = std::move(matrix);
  return p;
}

DraftHead::Projection DraftHead::Projection::quantizing(const mx::array& matrix, int bits, int groupSize) {
  std::vector<mx::array> q = mx::quantize(matrix, groupSize, bits, "affine");
  mx::eval(q);
  Projection p;
  p.weight = q[0];
  p.scales = q[1];
  p.biases = q[2];
  p.groupSize = groupSize;
  p.bits = bits;
  return p;
}

DraftHead::Projection DraftHead::Projection::rows(const mx::array& vocab, const mx::nn::QuantizedEmbedding& embedding) {
  Projection p;
  p.weight = mx::take(embedding.weight(), vocab, 0);
  p.scales = mx::take(embedding.scales(), vocab, 0);
  if (const mx::array* b = embedding.biases()) p.biases = mx::take(*b, vocab, 0);
  p.groupSize = embedding.group_size();
  p.bits = embedding.bits();
  p.mode = embedding.mode();
  p.globalScale = embedding.global_scale();
  mx::eval(p.weight, *p.scales);
  return p;
}

mx::array DraftHead::Projection::operator()(const mx::array& x) const {
  if (scales) return mx::quantized_matmul(x, weight, *scales, biases, true, groupSize, bits, mode, globalScale);
  return mx::matmul(x, mx::transpose(weight));
}

std::optional<DraftHead::Step> DraftHead::Step::make(const Arrays& arrays, const std::string& prefix,
                                                     std::optional<int> bits) {
  if (!hasStep(arrays, prefix)) return std::nullopt;
  auto projection = [&](const std::string& name) {
    const mx::array& matrix = arrays.at(prefix + name);
    return bits ? Projection::quantizing(matrix, *bits, stepGroupSize) : Projection::dense(matrix);
  };
  return Step{projection("fc1.weight"), projection("fc2.weight"), arrays.at(prefix + "norm.weight")};
}

mx::array DraftHead::Step::operator()(const mx::array& h, const mx::array& e) const {
  const mx::array a = mx::nn::silu(fc1(mx::concatenate({h, e}, -1)));
  return mx::fast::rms_norm(mx::add(h, fc2(a)), norm, stepEps);
}

std::expected<std::shared_ptr<DraftHead>, DraftHeadError> DraftHead::make(const Arrays& arrays,
                                                                         const std::string& source,
                                                                         std::optional<int> bits) {
  TAMSEL_CHECK(!bits || *bits == 2 || *bits == 3 || *bits == 4 || *bits == 5 || *bits == 6 || *bits == 8,
               "draft head: bits must be 2, 3, 4, 5, 6 or 8");
  auto vocabEntry = arrays.find("vocab");
  if (!hasStep(arrays, "") || vocabEntry == arrays.end()) return std::unexpected(DraftHeadError::missingTensor(source));
  auto invalid = [&](std::string problem) { return std::unexpected(DraftHeadError::invalidTensor(source, std::move(problem))); };

  // The norm weight's length is the width every other array must agree with; the decoder it drafts
  // with is only known at the first draft.
  const mx::array& norm = arrays.at("norm.weight");
  if (norm.ndim() != 1 || norm.shape(0) < 1) return invalid(describe("norm.weight", norm) + ", not [H]");
  const int64_t width = norm.shape(0);
  for (const char* prefix : {"", "chain."})
    if (hasStep(arrays, prefix))
      if (auto problem = checkStep(arrays, prefix, width, bits)) return invalid(*problem);

  // Ids are read here so that a bad one is refused before it can index the embedding.
  const mx::array& ids = vocabEntry->second;
  if (!mx::is_integral(ids.dtype()) || ids.dtype() == mx::bool_ || ids.ndim() != 1 || ids.size() == 0)
    return invalid(describe("vocab", ids) + ", not integer ids [V]");
  const std::vector<int64_t> values = ids.to_vector<int64_t>();
  const auto [smallest, largest] = std::minmax_element(values.begin(), values.end());
  if (*smallest < 0) return invalid("vocab holds the negative id " + std::to_string(*smallest));
  if (*largest > std::numeric_limits<int32_t>::max())
    return invalid("vocab holds the id " + std::to_string(*largest) + ", beyond 32-bit ids");

  std::optional<Step> first = Step::make(arrays, "", bits);
  std::optional<Step> chain = Step::make(arrays, "chain.", bits);
  return std::shared_ptr<DraftHead>(
      new DraftHead(std::move(*first), std::move(chain), mx::astype(ids, mx::int32), bits, source, *largest));
}

std::expected<std::shared_ptr<DraftHead>, DraftHeadError> DraftHead::load(const std::filesystem::path& url,
                                                                         std::optional<int> bits) {
  mx::SafetensorsLoad file;
  try {
    file = mx::load_safetensors(url.string(), mx::Device(mx::Device::cpu));
  } catch (const mx::Error& error) {
    return std::unexpected(DraftHeadError::read(error.description()));
  }
  return make(file.first, url.string(), bits);
}

DraftHead::DraftHead(Step first, std::optional<Step> chain, mx::array vocab, std::optional<int> bits,
                     std::string source, int64_t largestId)
    : first(std::move(first)),
      chain(std::move(chain)),
      vocab(std::move(vocab)),
      bits(bits),
      source_(std::move(source)),
      largestId_(largestId) {}

std::optional<DraftHeadError> DraftHead::buildTable(const Qwen3Decoder& decoder) {
  const auto embedding = decoder.embedTokens();
  const auto [rows, width] = embedding->shape();
  if (first.norm.shape(0) != width) {
    return DraftHeadError::invalidTensor(source_, "its width " + std::to_string(first.norm.shape(0)) +
                                                      " is not the decoder's hidden size " + std::to_string(width));
  }
  if (largestId_ >= rows) {
    return DraftHeadError::invalidTensor(source_, "vocab holds the id " + std::to_string(largestId_) +
                                                      ", outside the decoder's " + std::to_string(rows) + " tokens");
  }
  const auto* quantized = dynamic_cast<const mx::nn::QuantizedEmbedding*>(embedding.get());
  if (bits && quantized) {
    table_ = Projection::rows(vocab, *quantized);
  } else {
    mx::array matrix = decoder.embed(vocab);  // [V, H]
    mx::eval(matrix);
    table_ = Projection::dense(std::move(matrix));
  }
  return std::nullopt;
}

std::expected<mx::array, DraftHeadError> DraftHead::draft(const mx::array& hidden, const mx::array& tokens,
                                                          const Qwen3Decoder& decoder, int depth) {
  TAMSEL_CHECK(depth >= 1, "draft head: depth below 1");
  TAMSEL_CHECK(hidden.ndim() >= 1 && hidden.shape(-1) == first.norm.shape(0), "draft head: hidden width");
  TAMSEL_CHECK(tokens.shape() == mx::Shape(hidden.shape().begin(), hidden.shape().end() - 1),
               "draft head: tokens' shape is not hidden's without its last axis");
  if (!table_)
    if (auto error = buildTable(decoder)) return std::unexpected(std::move(*error));

  mx::array h = hidden, t = tokens;
  std::vector<mx::array> guesses;
  guesses.reserve(static_cast<std::size_t>(depth));
  for (int k = 0; k < depth; ++k) {
    const Step& step = k > 0 && chain ? *chain : first;
    h = step(h, mx::astype(decoder.embed(t), h.dtype()));
    t = mx::astype(mx::take(vocab, mx::argmax((*table_)(h), -1), 0), mx::int32);
    guesses.push_back(t);
  }
  return mx::stack(guesses, -1);
}

}  // namespace tamsel::engine
