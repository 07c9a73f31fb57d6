#include "app/main_window/overview_problem.h"

#include "app/onboarding/onboarding_controller.h"
#include "app/settings/sidebar_item.h"
#include "app/state/app_state.h"

namespace tamsel::app::main_window {

using Kind = OverviewProblem::Kind;

std::optional<OverviewProblem> OverviewProblem::current(const AppState& state) {
  if (state.modelStatus().missing()) return OverviewProblem{Kind::modelMissing, {}};
  if (state.modelStatus().kind == ModelStatus::Kind::error) return OverviewProblem{Kind::modelFailed, state.modelStatus().message};
  const RuntimeReadiness& readiness = state.serviceReadiness();
  if (readiness == RuntimeReadiness{}) return std::nullopt;  // the runtime has not reported yet
  if (state.onboardingCompleted()) {
    if (readiness.microphoneAuthorization != MicrophoneAuthorization::authorized) return OverviewProblem{Kind::microphoneAccess, {}};
    if (readiness.accessibilityTrust != AccessibilityTrust::trusted) return OverviewProblem{Kind::accessibilityAccess, {}};
    if (!state.inputMethodEnabled()) return OverviewProblem{Kind::inputSourceDisconnected, {}};
  }
  if (state.availableInputDevices().empty()) return OverviewProblem{Kind::noMicrophone, {}};
  return std::nullopt;
}

std::string OverviewProblem::title() const {
  switch (kind) {
    case Kind::modelMissing: return std::string(RuntimeModelState::missingText);
    case Kind::modelFailed: return "The model didn’t load";
    case Kind::inputSourceDisconnected: return "Input source disconnected";
    case Kind::microphoneAccess: return "Tamsel can’t use the microphone";
    case Kind::accessibilityAccess: return "Tamsel can’t see your dictation key";
    case Kind::noMicrophone: return "No microphone";
  }
  return {};
}

std::string OverviewProblem::detail() const {
  switch (kind) {
    case Kind::modelMissing: return "Download it in Settings → Pack and mods.";
    case Kind::modelFailed: return error;
    case Kind::inputSourceDisconnected: return "Tamsel hears you, but it can’t type for you.";
    case Kind::microphoneAccess: return "Microphone access is off for Tamsel in the desktop's privacy settings.";
    case Kind::accessibilityAccess: return "Accessibility access is off, so holding the key does nothing.";
    case Kind::noMicrophone: return "Connect one, or turn one back on in Audio.";
  }
  return {};
}

std::string OverviewProblem::actionTitle() const {
  if (kind == Kind::modelMissing) return "Download a model…";
  return kind == Kind::modelFailed ? "Try again" : "Fix…";
}

void OverviewProblem::fix(AppState& state, OnboardingController& onboarding) const {
  switch (kind) {
    case Kind::inputSourceDisconnected:
    case Kind::microphoneAccess:
    case Kind::accessibilityAccess: onboarding.present(state, OnboardingStep::permissions); break;
    case Kind::noMicrophone: state.openPage(SidebarItem::audio); break;
    // Logs "SERVICE: failed to reload active pack: …" when the runtime refuses.
    case Kind::modelFailed: state.loadModelAtStartup(); break;
    case Kind::modelMissing: state.openSetting(std::string(modelDownloadItem)); break;
  }
}

}  // namespace tamsel::app::main_window
