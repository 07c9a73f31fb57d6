// Fitting history rows on the device: Adam on the rows so that the decoder, reading them as audio, writes
// the history text; and the loss of one scored sequence, shared with context-row training.
#include <algorithm>

#include "engine/streaming/adam_step.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/trimmed_text.h"

namespace tamsel::engine {
namespace {

constexpr int32_t kTurnEnd = 151645;

std::vector<int32_t> joinedIDs(std::initializer_list<std::span<const int32_t>> runs) {
  std::vector<int32_t> ids;
  for (auto run : runs) ids.insert(ids.end(), run.begin(), run.end());
  return ids;
}

}  // namespace

mx::array InferenceService::sequenceLoss(const mx::array& rows, int64_t first, std::span<const int32_t> targets,
                                         std::span<const int32_t> copySet, int64_t penaltyFrom, float copyPenalty) const {
  const int32_t j = static_cast<int32_t>(targets.size()), at = static_cast<int32_t>(first);
  const int32_t hidden = rows.shape(2);
  const mx::array out = mx::slice(decoder->forwardCausal(rows), {0, at, 0}, {1, at + j, hidden});
  mx::array logits = mx::astype(decoder->lmHead(out), mx::float32);
  logits = mx::reshape(logits, {j, logits.shape(-1)});
  mx::array loss = mx::cross_entropy(logits, mx::array(targets.begin(), {j}, mx::int32), -1, "mean");
  if (copyPenalty <= 0 || copySet.empty()) return loss;
  const int32_t from = static_cast<int32_t>(penaltyFrom), vocab = logits.shape(-1);
  const mx::array probs = mx::softmax(mx::slice(logits, {from, 0}, {j, vocab}), -1);
  const mx::array copied = mx::sum(mx::take(probs, mx::array(copySet.begin(), {int32_t(copySet.size())}, mx::int32), 1),
                                   std::vector<int>{-1}, false);
  const mx::array kept = mx::maximum(mx::subtract(mx::array(1.0f), copied), mx::array(1e-6f));
  const mx::array penalty = mx::multiply(mx::mean(mx::log(kept)), mx::array(-1.0f));
  return mx::add(loss, mx::multiply(penalty, mx::array(copyPenalty)));
}

InferenceService::FittedRows InferenceService::adam(const mx::array& start,
                                                    const std::function<mx::array(const std::vector<mx::array>&)>& loss,
                                                    int64_t steps, float learningRate, const FittingProgress& progress) {
  const mx::ValueAndGradFn valueAndGrad = mx::value_and_grad(loss, {0});
  std::vector<mx::array> x{mx::astype(start, mx::float32)};
  AdamStep step(x);
  FittedRows fitted;
  for (int64_t t = 1; t <= std::max<int64_t>(steps, 1); ++t) {
    auto [value, grads] = valueAndGrad(x);
    step(x, std::move(grads), t, learningRate);
    fitted.losses.push_back(value.item<float>());
    if (progress) progress(t, fitted.losses.back());
  }
  fitted.rows = x[0];
  return fitted;
}

std::expected<InferenceService::FittedRows, SessionCreationError> InferenceService::fitHistoryRowsNoStop(
    const mx::array& start, std::string_view text, int64_t steps, float learningRate, const FittingProgress& progress) {
  return fitHistoryRows(start, text, {}, steps, learningRate, progress);
}

std::expected<InferenceService::FittedRows, SessionCreationError> InferenceService::fitHistoryRows(
    const mx::array& start, std::string_view text, const std::vector<Companion>& companions, int64_t steps,
    float learningRate, const FittingProgress& progress) {
  struct Example {
    std::optional<mx::array> companion;
    mx::array inputs;  // embeddings of the bridge, the header and the text
    std::vector<int32_t> targets;
    int64_t first = 0;
  };
  const std::string history(trimmedText(text));
  const int64_t r = start.shape(1), header = bridgeIDs.size() + englishHeaderIDs.size();
  const mx::array prefix = embed(streamingPrefixIDs);
  std::vector<Example> examples;
  if (companions.empty()) {
    auto ids = encodeText(history);
    if (!ids) return std::unexpected(ids.error());
    if (ids->empty()) return refuseSetup("an empty history text leaves nothing to fit the rows to");
    const int64_t first = int64_t(streamingPrefixIDs.size()) + r + header - 1;
    examples.push_back({std::nullopt, embed(joinedIDs({bridgeIDs, englishHeaderIDs, *ids})), *ids, first});
  }
  for (const Companion& companion : companions) {
    auto ids = encodeText(history + " " + std::string(trimmedText(companion.text)));
    if (!ids) return std::unexpected(ids.error());
    std::vector<int32_t> targets = *ids;
    targets.push_back(kTurnEnd);
    const int64_t first = int64_t(streamingPrefixIDs.size()) + r + companion.rows.shape(1) + header - 1;
    examples.push_back({mx::astype(companion.rows, prefix.dtype()), embed(joinedIDs({bridgeIDs, englishHeaderIDs, *ids})),
                        std::move(targets), first});
  }
  auto loss = [&](const std::vector<mx::array>& x) {
    const mx::array rows = mx::astype(x[0], prefix.dtype());
    mx::array total;
    for (const Example& e : examples) {
      std::vector<mx::array> pieces{prefix, rows};
      if (e.companion) pieces.push_back(*e.companion);
      pieces.push_back(e.inputs);
      mx::array one = sequenceLoss(mx::concatenate(pieces, 1), e.first, e.targets);
      total = total.valid() ? mx::add(total, one) : one;
    }
    return companions.empty() ? total : mx::divide(total, mx::array(float(examples.size())));
  };
  return adam(start, loss, steps, learningRate, progress);
}

}  // namespace tamsel::engine
