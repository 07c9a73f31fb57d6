#pragma once
// The submit decision of one terminal operation: whether a Return follows the commit, whether that is
// known, and a revision that grows by one each time the decision turns into submit. It never turns
// back from submit to no submit; a reply naming a decision revision counts only for the current,
// known decision.
#include <cstdint>

namespace tamsel::ime_model {

struct MonotonicSubmitDecision {
  bool submit = false;         // whether a Return follows the commit
  bool isKnown = false;        // whether the decision has been resolved
  std::uint64_t revision = 0;  // times the decision turned into submit since its creation

  // A decision that starts as submit is known from the start; one that starts as no submit is not.
  explicit MonotonicSubmitDecision(bool initialSubmit) : submit(initialSubmit), isKnown(initialSubmit) {}

  // The session's final decision arrives: a submit is taken, no submit never clears one. The revision after.
  std::uint64_t resolve(bool submit);
  // A submit is asked for later. The revision after.
  std::uint64_t upgradeToSubmit();
  // A reply answers the current decision when it is known and the revisions are equal.
  bool acceptsReply(std::uint64_t revision) const { return isKnown && revision == this->revision; }

  bool operator==(const MonotonicSubmitDecision&) const = default;
};

}  // namespace tamsel::ime_model
