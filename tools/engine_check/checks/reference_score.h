#pragma once
// Reference scoring: a known text teacher-forced against a clip in one plain causal decoder pass, with
// the model's log probability of each of its tokens and, optionally, where a target word or phrase lies
// among them. Uses no ring cache and opens no session: the service is left as it was.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/streaming/inference_service.h"

namespace tamsel::engine {

struct ReferenceScore {
  std::vector<float> tokenLogProbs;  // natural log, one per scored token
  std::vector<int32_t> tokens;       // the reference's tokens, then 151645
  // Half-open [first, end) into tokens; absent without a target, when it is not found or covers no token.
  std::optional<std::pair<int64_t, int64_t>> targetTokens;

  // The mean of tokenLogProbs (summed in order); 0 for none.
  float meanLogProb() const;
  // The sum over targetTokens; absent with it.
  std::optional<float> targetLogProb() const;
};

// `audio`: 16 kHz mono. The reference is trimmed of white space and line breaks; the target's first
// occurrence in it is found ignoring the case of ASCII letters. Fails with the task-prefix, primer or tokenizer step's error.
std::expected<ReferenceScore, SessionCreationError> referenceScore(InferenceService& service,
                                                                   std::span<const float> audio,
                                                                   std::string_view reference,
                                                                   std::optional<std::string_view> target,
                                                                   std::optional<ASRLanguage> language,
                                                                   const std::optional<LivePrimer>& primer);

}  // namespace tamsel::engine
