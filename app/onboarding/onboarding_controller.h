#pragma once
// What the application state asks of the setup window: open it (or bring it to the front) at a
// step. The window comes with the interface; until then the logging form stands in.
#include <vector>

#include "app/onboarding/onboarding_step.h"
#include "platform/os/logger.h"

namespace tamsel::app {

class AppState;

class OnboardingController {
 public:
  virtual ~OnboardingController() = default;
  // Main thread.
  virtual void present(AppState& appState, OnboardingStep initialStep) = 0;
};

class LoggingOnboardingController final : public OnboardingController {
 public:
  void present(AppState& appState, OnboardingStep initialStep) override;

 private:
  platform::Logger log_{"org.tamsel", "Onboarding"};
};

// The twin for tests: the steps it was asked to open at, in order.
class RecordingOnboardingController final : public OnboardingController {
 public:
  void present(AppState&, OnboardingStep initialStep) override { presented.push_back(initialStep); }
  std::vector<OnboardingStep> presented;
};

}  // namespace tamsel::app
