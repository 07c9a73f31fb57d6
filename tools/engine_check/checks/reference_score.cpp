#include "tools/engine_check/checks/reference_score.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/streaming/trimmed_text.h"

namespace tamsel::engine {
namespace {

constexpr int32_t endToken = 151645;

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

float ReferenceScore::meanLogProb() const {
  if (tokenLogProbs.empty()) return 0;
  float sum = 0;
  for (float p : tokenLogProbs) sum += p;
  return sum / float(tokenLogProbs.size());
}

std::optional<float> ReferenceScore::targetLogProb() const {
  if (!targetTokens) return std::nullopt;
  float sum = 0;
  for (int64_t i = targetTokens->first; i < targetTokens->second; ++i) sum += tokenLogProbs.at(size_t(i));
  return sum;
}

std::expected<ReferenceScore, SessionCreationError> referenceScore(InferenceService& service,
                                                                   std::span<const float> audio,
                                                                   std::string_view reference,
                                                                   std::optional<std::string_view> target,
                                                                   std::optional<ASRLanguage> language,
                                                                   const std::optional<LivePrimer>& primer) {
  auto taskPrefix = service.taskPrefix(language, primer, HistoryLayout::english, {});
  if (!taskPrefix) return std::unexpected(taskPrefix.error());
  auto primed = service.primerPrefix(primer, *taskPrefix, false);
  if (!primed) return std::unexpected(primed.error());
  Qwen3Decoder& decoder = *service.decoder;
  const mx::array prefix = *primed ? **primed : decoder.embed(mx::array(InferenceService::streamingPrefixIDs.begin(),
                                                                        {1, int32_t(InferenceService::streamingPrefixIDs.size())},
                                                                        mx::int32));
  const mx::array audioRows = mx::astype(service.historyAudioRows(audio, 1), prefix.dtype());

  const std::string_view text = trimmedText(reference);
  const bool history = primer && (std::holds_alternative<LivePrimer::History>(primer->value) ||
                                  std::holds_alternative<LivePrimer::HistoryRows>(primer->value));
  const std::string lead = history ? " " : "";
  auto referenceIDs = service.encodeText(lead + std::string(text));
  if (!referenceIDs) return std::unexpected(referenceIDs.error());

  ReferenceScore score;
  score.tokens = std::move(*referenceIDs);
  score.tokens.push_back(endToken);
  std::vector<int32_t> ids(InferenceService::bridgeIDs.begin(), InferenceService::bridgeIDs.end());
  ids.insert(ids.end(), taskPrefix->begin(), taskPrefix->end());
  const int64_t context = int64_t(ids.size());
  ids.insert(ids.end(), score.tokens.begin(), score.tokens.end());
  const mx::array tokens = decoder.embed(mx::array(ids.begin(), {1, int32_t(ids.size())}, mx::int32));
  const mx::array input = mx::concatenate({prefix, audioRows, mx::astype(tokens, prefix.dtype())}, 1);

  // Row k of the scored run predicts tokens[k]: it sits one before that token.
  const mx::array hidden = decoder.forwardCausal(input);
  const int32_t first = int32_t(prefix.shape(1) + audioRows.shape(1) + context - 1);
  const int32_t count = int32_t(score.tokens.size());
  const mx::array logits = mx::astype(decoder.lmHead(hidden[mx::colon, mx::range(first, first + count)]), mx::float32);
  const mx::array logProbs = mx::subtract(logits, mx::logsumexp(logits, -1, true));
  const mx::array picked = mx::take_along_axis(
      logProbs, mx::reshape(mx::array(score.tokens.begin(), {count}, mx::int32), {1, count, 1}), -1);
  score.tokenLogProbs = picked.to_vector<float>();

  if (target) {
    const size_t at = lowered(text).find(lowered(*target));
    if (at != std::string::npos) {
      auto before = service.encodeText(lead + std::string(text.substr(0, at)));
      if (!before) return std::unexpected(before.error());
      auto through = service.encodeText(lead + std::string(text.substr(0, at + target->size())));
      if (!through) return std::unexpected(through.error());
      const int64_t d = int64_t(before->size()), c = int64_t(through->size());
      if (d < c) score.targetTokens = std::pair{d, c};
    }
  }
  return score;
}

}  // namespace tamsel::engine
