// Context rows on the service's side: token embeddings, the multilingual header, the compatibility
// check, the left context of a new session, and the scoring and training of generators.
#include <cctype>
#include <set>

#include "engine/streaming/adam_step.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/trimmed_text.h"

namespace tamsel::engine {
namespace {

constexpr int32_t kProbeToken = ASRLanguage::transcriptMarkerToken;

std::string shapeList(const mx::Shape& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// SplitMix64: the example order of context-row training.
struct SplitMix64 {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// The tokens of one example: the joint text and, for the copy penalty, the context's own tokens.
struct ExampleTokens {
  std::vector<int32_t> context, text, copySet;
};

}  // namespace

mx::array InferenceService::tokenEmbeddings(std::span<const int32_t> ids) const {
  const mx::array rows = embed(ids);
  return mx::reshape(rows, {rows.shape(1), rows.shape(2)});
}

std::expected<std::vector<int32_t>, SessionCreationError> InferenceService::multilangHeader(
    std::span<const ASRLanguage> languages) {
  if (languages.empty()) return std::vector<int32_t>{ASRLanguage::headerWordToken, ASRLanguage::noneNameToken, kProbeToken};
  std::string names;
  for (const ASRLanguage& language : languages) {
    std::string name(language.rawValue());
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    names += (names.empty() ? "" : "+") + name;
  }
  auto ids = encodeText(" " + names);
  if (!ids) return std::unexpected(ids.error());
  std::vector<int32_t> header{ASRLanguage::headerWordToken};
  header.insert(header.end(), ids->begin(), ids->end());
  header.push_back(kProbeToken);
  return header;
}

std::optional<std::string> InferenceService::contextRowsIncompatibility(const ContextRowGenerator& generator) const {
  const int64_t h = decoderHiddenSize(), g = generator.hidden();
  if (h != g) return "decoder hidden size " + std::to_string(h) + ", the generator was trained for " + std::to_string(g);
  const char* input = generator.kind() == ContextRowGenerator::Kind::linear ? "w"
                      : generator.kind() == ContextRowGenerator::Kind::mlp  ? "w1"
                                                                            : nullptr;
  if (auto w = input ? generator.weights().find(input) : generator.weights().end(); w != generator.weights().end()) {
    if (w->second.ndim() != 2 || w->second.shape(0) != g)
      return "generator weights " + shapeList(w->second.shape()) + " do not take a " + std::to_string(g) + "-wide embedding";
  }
  mx::array probe;
  try {
    const std::array<int32_t, 1> ids{kProbeToken};
    probe = tokenEmbeddings(ids);
    probe.eval();
  } catch (const mx::Error& e) {
    return std::string("token embedding failed: ") + e.what();
  }
  if (probe.ndim() != 2 || probe.shape(1) != g)
    return "token embedding comes out " + shapeList(probe.shape()) + ", not [n, " + std::to_string(g) + "]";
  if (probe.dtype() != mx::float16 && probe.dtype() != mx::float32 && probe.dtype() != mx::bfloat16)
    return "token embedding comes out " + mx::dtype_name(probe.dtype()) + ", not dense floats";
  return std::nullopt;
}

std::expected<mx::array, SessionCreationError> InferenceService::contextRows(std::string_view text,
                                                                            const ContextRowGenerator& generator) {
  auto ids = encodeText(trimmedText(text));
  if (!ids) return std::unexpected(ids.error());
  return generator.rows(*ids, [&] { return tokenEmbeddings(*ids); });
}

std::expected<LeftContext, ContextRowsError> InferenceService::leftContext(std::string_view text,
                                                                          const ContextRowGenerator& generator) {
  if (auto message = contextRowsIncompatibility(generator)) return std::unexpected(ContextRowsError::incompatible(*message));
  mx::array rows;
  try {
    auto made = contextRows(text, generator);
    if (!made) return std::unexpected(ContextRowsError::failed(description(made.error())));
    rows = *made;
  } catch (const std::exception& e) {
    return std::unexpected(ContextRowsError::failed(e.what()));
  }
  return LeftContext{std::string(text), rows.to_vector<float>()};
}

namespace {

// The context and joint-text tokens of an example, and the copy set when a penalty applies: the
// context's distinct tokens that the continuation does not write, when the joint encoding starts with
// the context's own.
std::expected<ExampleTokens, SessionCreationError> exampleTokens(InferenceService& service, const ContextExample& example,
                                                                bool penalty) {
  const std::string context(trimmedText(example.context));
  auto text = service.encodeText(context + " " + std::string(trimmedText(example.continuation)));
  if (!text) return std::unexpected(text.error());
  auto own = service.encodeText(context);
  if (!own) return std::unexpected(own.error());
  ExampleTokens tokens{*own, *text, {}};
  const size_t q = own->size(), j = text->size();
  if (penalty && q < j && std::equal(own->begin(), own->end(), text->begin())) {
    std::set<int32_t> copy(own->begin(), own->end());
    for (size_t k = q; k < j; ++k) copy.erase((*text)[k]);
    tokens.copySet.assign(copy.begin(), copy.end());
  }
  return tokens;
}

}  // namespace

std::expected<float, SessionCreationError> InferenceService::contextLoss(const std::vector<ContextExample>& examples,
                                                                         std::span<const int32_t> header,
                                                                         const ExampleRows& rows) {
  float total = 0;
  const mx::array prefix = embed(streamingPrefixIDs);
  for (const ContextExample& example : examples) {
    auto tokens = exampleTokens(*this, example, false);
    if (!tokens) return std::unexpected(tokens.error());
    std::vector<mx::array> pieces{prefix};
    if (auto r = rows(example)) pieces.push_back(mx::astype(*r, prefix.dtype()));
    pieces.push_back(mx::astype(example.speech, prefix.dtype()));
    std::vector<int32_t> ids(bridgeIDs.begin(), bridgeIDs.end());
    ids.insert(ids.end(), header.begin(), header.end());
    const int64_t first = mx::concatenate(pieces, 1).shape(1) + int64_t(ids.size()) - 1;
    ids.insert(ids.end(), tokens->text.begin(), tokens->text.end());
    pieces.push_back(embed(ids));
    total += sequenceLoss(mx::concatenate(pieces, 1), first, tokens->text).item<float>();
  }
  return total / static_cast<float>(examples.size() >= 2 ? examples.size() : 1);
}

std::expected<std::vector<float>, SessionCreationError> InferenceService::trainContextRows(
    ContextRowGenerator& generator, const std::vector<ContextExample>& examples, std::span<const int32_t> header,
    int64_t steps, float learningRate, uint64_t seed, float copyPenalty, const FittingProgress& progress) {
  if (examples.empty()) return refuseSetup("context-row training needs at least one example");
  std::vector<mx::array> params;
  for (const mx::array& p : generator.parameters()) params.push_back(mx::astype(p, mx::float32));
  AdamStep step(params);
  const mx::array prefix = embed(streamingPrefixIDs);
  const bool embeds = generator.kind() != ContextRowGenerator::Kind::table;
  SplitMix64 random{seed};
  std::vector<size_t> order;
  std::vector<float> losses;
  for (int64_t t = 1; t <= std::max<int64_t>(steps, 1); ++t) {
    if (order.empty()) {
      for (size_t i = 0; i < examples.size(); ++i) order.push_back(i);
      for (size_t m = order.size(); m >= 2; --m) {
        const size_t j = static_cast<size_t>((random.next() % 0x7FFFFFFFFFFFFFFFull) % m);
        if (j != m - 1) std::swap(order[m - 1], order[j]);
      }
    }
    const ContextExample& example = examples[order.back()];
    order.pop_back();
    auto tokens = exampleTokens(*this, example, copyPenalty > 0);
    if (!tokens) return std::unexpected(tokens.error());
    const mx::array embeddings = embeds ? tokenEmbeddings(tokens->context) : mx::array();
    const mx::array speech = mx::astype(example.speech, prefix.dtype());
    std::vector<int32_t> ids(bridgeIDs.begin(), bridgeIDs.end());
    ids.insert(ids.end(), header.begin(), header.end());
    const int64_t tail = int64_t(ids.size());
    ids.insert(ids.end(), tokens->text.begin(), tokens->text.end());
    const mx::array inputs = embed(ids);
    auto loss = [&](const std::vector<mx::array>& p) {
      const mx::array rows = generator.rows(tokens->context, p, [&] { return embeddings; });
      const mx::array sequence = mx::concatenate({prefix, mx::astype(rows, prefix.dtype()), speech, inputs}, 1);
      const int64_t first = prefix.shape(1) + rows.shape(1) + speech.shape(1) + tail - 1;
      return sequenceLoss(sequence, first, tokens->text, tokens->copySet, int64_t(tokens->context.size()), copyPenalty);
    };
    std::vector<int> all(params.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    auto [value, grads] = mx::value_and_grad(loss, all)(params);
    step(params, std::move(grads), t, learningRate);
    losses.push_back(value.item<float>());
    if (progress) progress(t, losses.back());
  }
  generator = generator.withParameters(params);
  return losses;
}

}  // namespace tamsel::engine
