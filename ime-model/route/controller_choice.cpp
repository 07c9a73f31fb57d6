#include "ime-model/route/controller_choice.h"

namespace tamsel::ime_model {
namespace {

// Strictly better by the first rule that tells the two apart; a full tie is not better.
bool isBetter(const IMEControllerChoice::Candidate& candidate, const IMEControllerChoice::Candidate& best,
              std::optional<std::int32_t> frontmost, std::uint64_t linkGeneration) {
  if (frontmost) {
    bool candidateFront = candidate.processIdentifier == frontmost;
    bool bestFront = best.processIdentifier == frontmost;
    if (candidateFront != bestFront) return candidateFront;
  }
  bool candidateCurrent = candidate.linkGeneration == linkGeneration;
  bool bestCurrent = best.linkGeneration == linkGeneration;
  if (candidateCurrent != bestCurrent) return candidateCurrent;
  // The controller activated earlier, not the latest one.
  return candidate.activationOrder < best.activationOrder;
}

}  // namespace

std::optional<IMEControllerChoice::Candidate> IMEControllerChoice::best(const std::vector<Candidate>& candidates,
                                                                        std::optional<std::int32_t> frontmost,
                                                                        std::uint64_t linkGeneration) {
  if (candidates.empty()) return std::nullopt;
  const Candidate* best = &candidates.front();
  for (const Candidate& candidate : candidates) {
    if (isBetter(candidate, *best, frontmost, linkGeneration)) best = &candidate;
  }
  return *best;
}

bool IMEControllerChoice::isDeadLeftover(const Candidate& candidate, std::uint64_t linkGeneration,
                                         const std::optional<std::string>& clientBundleIdentifier) {
  if (candidate.linkGeneration == linkGeneration) return false;
  return !clientBundleIdentifier || clientBundleIdentifier->empty();
}

bool IMERouteAttachmentAuthorization::isExactAndFrontmost(const IMERouteAttachment& attachment,
                                                          const DictationTargetIdentity& candidateTarget,
                                                          const IMEControllerID& candidateControllerID,
                                                          std::optional<std::int32_t> frontmost) {
  const DictationTargetIdentity& target = attachment.target;
  return frontmost && target.processIdentifier > 0 && target.processIdentifier == *frontmost &&
         candidateTarget.processIdentifier == *frontmost && candidateTarget.windowToken == target.windowToken &&
         candidateTarget.elementToken == target.elementToken && candidateControllerID == attachment.controllerID;
}

}  // namespace tamsel::ime_model
