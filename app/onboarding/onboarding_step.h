#pragma once
// The first-run setup's steps in their order, their stored numbers ("onboarding.reached") and a
// request to show setup at a step.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/os/uuid.h"

namespace tamsel::app {

enum class OnboardingStep { welcome, languages, permissions, dictationKey, logout };

// The case name ("dictationKey").
std::string_view name(OnboardingStep step);

// welcome 0, languages 1, permissions 2, dictationKey 3, logout 6 (4 and 5 belonged to steps
// since merged into these, and still read back).
std::int64_t storedNumber(OnboardingStep step);
// 0 welcome, 1 languages, 2 and 4 permissions, 3 dictationKey, 5 and 6 logout; else none.
std::optional<OnboardingStep> onboardingStep(std::int64_t stored);

// The step `offset` places further in the flow's order (negative goes back); none past either end.
// The flow moves by position only through this, never by adding to stored numbers.
std::optional<OnboardingStep> moved(OnboardingStep step, int offset);
// The later of two steps in the flow's order.
inline OnboardingStep later(OnboardingStep a, OnboardingStep b) { return a < b ? b : a; }

// A request to show the setup window at `initialStep`; each request has an id of its own, so that
// asking twice at the same step is seen as two requests.
struct SetupRequest {
  platform::Uuid id;
  OnboardingStep initialStep = OnboardingStep::welcome;
  static SetupRequest fresh(OnboardingStep step) { return {platform::Uuid::random(), step}; }
  bool operator==(const SetupRequest&) const = default;
};

}  // namespace tamsel::app
