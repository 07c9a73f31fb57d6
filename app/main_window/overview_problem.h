#pragma once
// OverviewProblem: the single most pressing reason why dictation cannot work, as the overview shows
// it in its notice bar with a one-click fix. current() derives it from the state in a fixed order: a
// model error first, nothing before the runtime has reported its readiness, the permissions and
// the input source only once the setup is complete, a missing microphone at any time. Main thread.
#include <optional>
#include <string>

namespace tamsel::app {
class AppState;
class OnboardingController;
}

namespace tamsel::app::main_window {

struct OverviewProblem {
  enum class Kind { modelMissing, modelFailed, inputSourceDisconnected, microphoneAccess, accessibilityAccess, noMicrophone };
  Kind kind;
  std::string error;  // modelFailed's payload

  static std::optional<OverviewProblem> current(const AppState& state);

  std::string title() const;
  std::string detail() const;
  std::string actionTitle() const;
  // The button's action: the setup at its permissions step, the Audio settings, or a reload of the
  // active pack (whose failure is only logged).
  void fix(AppState& state, OnboardingController& onboarding) const;
  bool operator==(const OverviewProblem&) const = default;
};

}  // namespace tamsel::app::main_window
