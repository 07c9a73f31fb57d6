#pragma once
// The setup window's presenter: setup lives in the main window, so presenting sets the state's
// request (a pending one is kept, so the step on screen does not move) and opens the main window
// with "setup at <step>". Main thread.
#include <functional>
#include <string_view>

#include "app/onboarding/onboarding_controller.h"

namespace tamsel::app::onboarding_views {

class WindowOnboardingController final : public OnboardingController {
 public:
  // MainWindow.open with a reason.
  explicit WindowOnboardingController(std::function<void(std::string_view)> openMainWindow)
      : openMainWindow_(std::move(openMainWindow)) {}
  void present(AppState& appState, OnboardingStep initialStep) override;

 private:
  std::function<void(std::string_view)> openMainWindow_;
};

}  // namespace tamsel::app::onboarding_views
