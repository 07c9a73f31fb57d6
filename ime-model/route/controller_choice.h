#pragma once
// Which active input controller a route's text goes through, and whether the field a route is attached
// to is still the exact field in the frontmost application, so that a route-bound Return may be pressed
// into it. Pure functions: the input method gathers its controllers, the frontmost process and its link
// generation (raised by one each time its link to the application is lost) and passes them in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ime-model/dictation_target_identity.h"
#include "ime-model/route/route_records.h"

namespace tamsel::ime_model {

struct IMEControllerChoice {
  IMEControllerChoice() = delete;

  // One active controller as the choice sees it.
  struct Candidate {
    std::string id;                                 // the controller's identifier as text
    std::optional<std::int32_t> processIdentifier;  // its client's process, when known
    std::uint64_t activationOrder = 0;              // activation counter at its last activation: larger is later
    std::uint64_t linkGeneration = 0;               // the link generation at that activation
    bool operator==(const Candidate&) const = default;
  };

  // The best candidate, none for an empty list: in the frontmost process first (when there is one), then
  // of the current link generation, then the one activated earliest; on a full tie the earlier in the list.
  static std::optional<Candidate> best(const std::vector<Candidate>& candidates,
                                       std::optional<std::int32_t> frontmostProcessIdentifier,
                                       std::uint64_t linkGeneration);

  // A controller activated before the link was lost whose client now reports no bundle identifier:
  // the caller drops it and chooses again.
  static bool isDeadLeftover(const Candidate& candidate, std::uint64_t linkGeneration,
                             const std::optional<std::string>& clientBundleIdentifier);
};

struct IMERouteAttachmentAuthorization {
  IMERouteAttachmentAuthorization() = delete;

  // True when the frontmost process is the attached target's (a real process, above 0), and the candidate
  // target is that same process, window token and element token, reached through the attached controller.
  static bool isExactAndFrontmost(const IMERouteAttachment& attachment, const DictationTargetIdentity& candidateTarget,
                                  const IMEControllerID& candidateControllerID,
                                  std::optional<std::int32_t> frontmostProcessIdentifier);
};

}  // namespace tamsel::ime_model
