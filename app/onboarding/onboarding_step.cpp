#include "app/onboarding/onboarding_step.h"

namespace tamsel::app {

std::string_view name(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::welcome: return "welcome";
    case OnboardingStep::languages: return "languages";
    case OnboardingStep::permissions: return "permissions";
    case OnboardingStep::dictationKey: return "dictationKey";
    case OnboardingStep::logout: return "logout";
  }
  return "?";
}

std::int64_t storedNumber(OnboardingStep step) {
  switch (step) {
    case OnboardingStep::welcome: return 0;
    case OnboardingStep::languages: return 1;
    case OnboardingStep::permissions: return 2;
    case OnboardingStep::dictationKey: return 3;
    case OnboardingStep::logout: return 6;
  }
  return 0;
}

std::optional<OnboardingStep> onboardingStep(std::int64_t stored) {
  switch (stored) {
    case 0: return OnboardingStep::welcome;
    case 1: return OnboardingStep::languages;
    case 2:
    case 4: return OnboardingStep::permissions;
    case 3: return OnboardingStep::dictationKey;
    case 5:
    case 6: return OnboardingStep::logout;
    default: return std::nullopt;
  }
}

std::optional<OnboardingStep> moved(OnboardingStep step, int offset) {
  const int position = static_cast<int>(step) + offset;
  if (position < 0 || position > static_cast<int>(OnboardingStep::logout)) return std::nullopt;
  return static_cast<OnboardingStep>(position);
}

}  // namespace tamsel::app
