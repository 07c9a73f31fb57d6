// SetupFlow's key step: picking the dictation key by holding it.
#include "app/onboarding/views/setup_flow.h"

#include "app/state/app_state.h"

namespace tamsel::app::onboarding_views {

using common::DictationKey;

std::optional<DictationKey> SetupFlow::heldKey(std::uint64_t flags) {
  for (auto key : common::allDictationKeys)
    if ((flags & common::deviceMask(key)) != 0) return key;
  return std::nullopt;
}

void SetupFlow::holdChanged(bool down) {
  ++fill_;  // cancels a pending pick
  if (down && step_ == OnboardingStep::dictationKey && accessibilityTrusted()) {
    if (hotkeySeen_) return;  // a second hold after a pick does nothing
    const auto key = hooks_.modifierFlags ? heldKey(hooks_.modifierFlags()) : std::nullopt;
    if (!key) return;
    pickingKey_ = key;
    holdProgress_ = 1;
    if (hooks_.changed) hooks_.changed();
    if (!hooks_.later) return;
    hooks_.later(pickHold, [this, alive = alive_, fill = fill_, key = *key] {
      if (!*alive || fill != fill_ || !state_.dictationKeyDown() || step_ != OnboardingStep::dictationKey) return;
      common::DictationKeys::setPickingOverride(std::nullopt);
      state_.setDictationKeys({key});
      setHotkeySeen(true);
      log("SETUP: dictation key picked: " + std::string(common::name(key)));
    });
    return;
  }
  endHold();
  if (!down && hotkeySeen_ && step_ == OnboardingStep::dictationKey) becameDone(OnboardingStep::dictationKey);
}

void SetupFlow::endHold() {
  if (!pickingKey_ && holdProgress_ == 0) return;
  pickingKey_.reset();
  holdProgress_ = 0;
  if (hooks_.changed) hooks_.changed();
}

void SetupFlow::becameDone(OnboardingStep step) {
  if (step != step_) return;
  log("ONBOARDING: " + std::string(name(step)) + " done, moving on");
  if (!hooks_.later) return;
  hooks_.later(moveOnAfter, [this, alive = alive_, step] {
    if (!*alive || step_ != step) return;
    go(1);
    if (step_ == step) return;
    arriving_ = true;
    const std::uint64_t arrival = ++arrival_;
    if (hooks_.changed) hooks_.changed();
    hooks_.later(arrivalPause, [this, alive, arrival] {
      if (!*alive || arrival != arrival_) return;
      arriving_ = false;
      if (hooks_.changed) hooks_.changed();
    });
  });
}

}  // namespace tamsel::app::onboarding_views
