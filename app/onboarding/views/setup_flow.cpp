#include "app/onboarding/views/setup_flow.h"

#include "app/onboarding/views/input_method_enabler.h"
#include "app/state/app_state.h"
#include "common/dictation_key.h"

namespace tamsel::app::onboarding_views {

SetupFlow::SetupFlow(AppState& state, OnboardingStep initial, Hooks hooks)
    : state_(state), hooks_(std::move(hooks)), step_(initial) {
  microphoneWas_ = microphoneAuthorized();
  trustWas_ = accessibilityTrusted();
  observer_ = state_.changes().observe([this](AppStateField field) { stateChanged(field); });
}

SetupFlow::~SetupFlow() {
  *alive_ = false;
  state_.changes().remove(observer_);
  removed();
}

void SetupFlow::shown() {
  if (shown_) return;
  shown_ = true;
  entered(step_);
}

void SetupFlow::removed() {
  if (!shown_) return;
  shown_ = false;
  left(step_);
}

bool SetupFlow::microphoneAuthorized() const {
  return state_.serviceReadiness().microphoneAuthorization == MicrophoneAuthorization::authorized;
}

bool SetupFlow::accessibilityTrusted() const {
  return state_.serviceReadiness().accessibilityTrust == AccessibilityTrust::trusted;
}

void SetupFlow::log(const std::string& line) const {
  if (hooks_.textLog) hooks_.textLog(line);
}

bool SetupFlow::alreadyDone(OnboardingStep step) const {
  return step == OnboardingStep::permissions && microphoneAuthorized() && accessibilityTrusted() &&
         state_.inputMethod().refreshInputMethodState();
}

bool SetupFlow::stepReady() const {
  switch (step_) {
    case OnboardingStep::welcome:
    case OnboardingStep::logout: return true;
    case OnboardingStep::languages: return !state_.selectedLanguages().empty();
    case OnboardingStep::permissions: return microphoneAuthorized() && accessibilityTrusted() && imeEnabled();
    case OnboardingStep::dictationKey: return accessibilityTrusted() && hotkeySeen_;
  }
  return false;
}

std::string SetupFlow::primaryLabel() const {
  switch (step_) {
    case OnboardingStep::welcome: return "Let's get it done";
    case OnboardingStep::logout: return state_.inputMethod().needsLogout() ? "Log Out…" : "Finish setup";
    default: return "Continue";
  }
}

void SetupFlow::go(int offset) {
  if (offset > 0 && step_ == OnboardingStep::logout) {
    if (state_.inputMethod().needsLogout()) {
      if (hooks_.logOut) hooks_.logOut();
      return;
    }
    state_.setOnboardingCompleted(true);
    // Finishing removes this view (and the flow with it): nothing of it is touched after finish.
    AppState& state = state_;
    auto open = hooks_.openMainWindow;
    if (hooks_.finish) hooks_.finish();
    if (open) open("setup finished");
    state.lessons().beginAfterSetup(state);
    return;
  }
  auto next = moved(step_, offset);
  if (!next) return;
  if (*next == OnboardingStep::dictationKey && !accessibilityTrusted()) {
    log("ONBOARDING: accessibility off; permissions instead of the key step");
    next = OnboardingStep::permissions;
  }
  if (offset > 0 && *next != OnboardingStep::logout) {
    while (*next <= OnboardingStep::dictationKey && alreadyDone(*next)) {
      log("ONBOARDING: skipping " + std::string(name(*next)) + ", already done");
      state_.setOnboardingReached(later(state_.onboardingReached(), *next));
      next = moved(*next, 1);
      if (*next == OnboardingStep::logout) break;
    }
  }
  setStep(*next);
}

void SetupFlow::setStep(OnboardingStep next) {
  if (next == step_) return;
  const OnboardingStep old = step_;
  step_ = next;
  arriving_ = false;  // a pause belongs to the step the flow came to by itself
  ++arrival_;
  if (shown_) {
    left(old);
    entered(next);
  }
  if (hooks_.changed) hooks_.changed();
}

void SetupFlow::setHotkeySeen(bool seen) {
  if (hotkeySeen_ == seen) return;
  hotkeySeen_ = seen;
  if (hooks_.changed) hooks_.changed();
}

bool SetupFlow::imeEnabled() const { return enabler_ ? enabler_->enabled() : imeEnabled_; }

void SetupFlow::setIMEEnabled(bool enabled) {
  if (imeEnabled_ == enabled) return;
  imeEnabled_ = enabled;
  if (hooks_.changed) hooks_.changed();
}

void SetupFlow::entered(OnboardingStep step) {
  state_.setOnboardingReached(later(state_.onboardingReached(), step));
  if (step == OnboardingStep::dictationKey) {
    if (hooks_.setHearing) hooks_.setHearing(true);
    using K = common::DictationKey;
    if (!hotkeySeen_)
      common::DictationKeys::setPickingOverride(
          common::DictationKeyList{K::rightOption, K::rightCommand, K::leftControl, K::function});
  }
  if (step == OnboardingStep::permissions) {
    if (microphoneAuthorized()) state_.setOverviewMeterShown(true);
    if (enabler_)
      enabler_->entered();
    else
      setIMEEnabled(state_.inputMethod().refreshInputMethodState());
  }
  if (hooks_.entered) hooks_.entered(step);
}

void SetupFlow::left(OnboardingStep step) {
  if (step == OnboardingStep::dictationKey) {
    if (hooks_.setHearing) hooks_.setHearing(false);
    holdChanged(false);
    common::DictationKeys::setPickingOverride(std::nullopt);
  }
  if (step != OnboardingStep::permissions) return;
  state_.setOverviewMeterShown(false);
  if (enabler_) enabler_->stop();
}

void SetupFlow::stateChanged(AppStateField field) {
  if (field == AppStateField::inputMethodEnabled) {
    if (shown_ && step_ == OnboardingStep::permissions && enabler_) enabler_->inputMethodBecame(state_.inputMethodEnabled());
    return;
  }
  if (field == AppStateField::dictationKeyDown) {
    if (shown_) holdChanged(state_.dictationKeyDown());
    return;
  }
  if (field == AppStateField::selectedLanguages) {
    if (hooks_.changed) hooks_.changed();
    return;
  }
  if (field != AppStateField::serviceReadiness) return;
  const bool microphone = microphoneAuthorized();
  const bool trusted = accessibilityTrusted();
  const bool microphoneRose = microphone && !microphoneWas_;
  const bool trustRose = trusted && !trustWas_;
  const bool trustFell = !trusted && trustWas_;
  microphoneWas_ = microphone;
  trustWas_ = trusted;
  if (shown_ && step_ == OnboardingStep::permissions) {
    if (microphoneRose) {
      state_.setOverviewMeterShown(true);
      if (hooks_.openMainWindow) hooks_.openMainWindow("setup: microphone allowed");
    }
    if (trustRose && hooks_.openMainWindow) hooks_.openMainWindow("setup: accessibility granted");
  }
  if (shown_ && step_ == OnboardingStep::dictationKey && trustFell) {
    log("ONBOARDING: accessibility off on the key step; back to permissions");
    setStep(OnboardingStep::permissions);
    return;
  }
  if (hooks_.changed) hooks_.changed();
}

}  // namespace tamsel::app::onboarding_views
