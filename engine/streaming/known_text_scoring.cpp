// InferenceService: known-text scoring over the service's own model.
#include "engine/streaming/inference_service.h"

namespace tamsel::engine {

std::shared_ptr<KnownTextScorer> InferenceService::knownTextScorer(std::shared_ptr<ForcedAligner> aligner) const {
  ByteLevelBPE tokenizer = aligner->tokenizer;
  return std::make_shared<KnownTextScorer>(decoder, encoder, std::move(tokenizer), tokenBytes_, std::move(aligner), encoderDType);
}

std::expected<std::vector<WordScore>, KnownTextFailure> InferenceService::scoreExpected(
    std::span<const float> audio, int64_t sampleRate, std::string_view text, ASRLanguage language,
    std::shared_ptr<ForcedAligner> aligner) const {
  const auto names = language.nameTokens();
  const ScoringLanguage scoring{std::string(language.rawValue()), {names.begin(), names.end()}};
  auto result = knownTextScorer(std::move(aligner))->score(audio, sampleRate, text, scoring, KnownTextOptions{});
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(result->words);
}

}  // namespace tamsel::engine
