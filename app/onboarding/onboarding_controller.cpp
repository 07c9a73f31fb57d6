#include "app/onboarding/onboarding_controller.h"

#include <string>

namespace tamsel::app {

void LoggingOnboardingController::present(AppState&, OnboardingStep initialStep) {
  log_.info("setup would open at " + std::string(name(initialStep)));
}

}  // namespace tamsel::app
