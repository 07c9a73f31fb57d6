#include "app/onboarding/views/window_onboarding_controller.h"

#include <string>

#include "app/state/app_state.h"

namespace tamsel::app::onboarding_views {

void WindowOnboardingController::present(AppState& appState, OnboardingStep initialStep) {
  if (!appState.setupRequest()) appState.setSetupRequest(SetupRequest::fresh(initialStep));
  openMainWindow_("setup at " + std::string(name(appState.setupRequest()->initialStep)));
}

}  // namespace tamsel::app::onboarding_views
