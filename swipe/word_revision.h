#pragma once
// Word revision: once the next word is swiped, earlier words shown as the best of their own decodes
// are re-read jointly with it (their candidates' scores, the lexicon's bigrams, the context model,
// language weights), and a change is proposed only when the best joint reading beats the reading as
// shown by more than a margin. Applying it to the text is the host's business.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "swipe/context_lm.h"
#include "swipe/lexicon.h"
#include "swipe/swipe_decoder.h"

namespace tamsel::swipe {

// What both revisions weigh with. `lm` is optional; `depth` candidates of each list take part.
struct RevisionWeights {
  std::shared_ptr<const ContextLM> lm;
  float lambda = ContextMix::defaultLambda;  // the context model's weight in the mixture
  float lmWeight = 1.5f;                     // the decoder's weight of `lm` in each candidate's score
  float margin = 0;
  int depth = 5;
};

struct PreviousWordRevision {
  struct Result {
    std::string previous;
    std::string current;
    float gain = 0;
  };
  // `prev` and `cur` best first (entry 0 is the word shown); `before` the words before `prev`,
  // oldest first. None unless an alternative of the previous word gains more than the margin.
  static std::optional<Result> revise(std::span<const Candidate> prev, std::span<const Candidate> cur,
                                      std::span<const std::string> before, const Lexicon& lexicon,
                                      const RevisionWeights& weights);
};

struct ContextRevision {
  struct Result {
    std::vector<std::string> words;  // one per history slot, oldest first
    std::string current;
    float gain = 0;
  };
  // A beam search over `history` (one candidate list per earlier word, oldest first) and `cur`.
  // None unless an earlier word changes and the reading gains more than the margin.
  static std::optional<Result> revise(std::span<const std::vector<Candidate>> history, std::span<const Candidate> cur,
                                      std::span<const std::string> before, bool sentenceStart, const Lexicon& lexicon,
                                      const RevisionWeights& weights, int beam,
                                      std::optional<std::span<const float>> languages);
};

}  // namespace tamsel::swipe
