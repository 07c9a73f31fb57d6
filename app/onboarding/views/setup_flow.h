#pragma once
// SetupFlow: the setup's step machine, apart from its drawing. It holds the step on screen and the
// showing's own flags, moves by position with the skip and Accessibility rules, says when a step is
// ready and what the primary button reads, runs the step hooks and follows the state's readiness.
// One flow per setup request. Main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/onboarding/onboarding_step.h"
#include "common/dictation_key.h"

namespace tamsel::app {
class AppState;
enum class AppStateField;
}  // namespace tamsel::app

namespace tamsel::app::onboarding_views {

class SetupFlow {
 public:
  struct Hooks {
    // Ends this showing (clears the state's request).
    std::function<void()> finish;
    // MainWindow.open with a reason.
    std::function<void(std::string_view)> openMainWindow;
    // The text log ("ONBOARDING: …").
    std::function<void(std::string_view)> textLog;
    // Asks the session to log out; the step stays.
    std::function<void()> logOut;
    // The key step listens: a dictation the held key starts in this application goes to the
    // setup's silent sink (the coordinator reads it). Main thread.
    std::function<void(bool)> setHearing;
    // The step on screen, or what the drawing depends on, changed.
    std::function<void()> changed;
    // Runs `work` on the main queue once `delay` has passed on the setup's clock (the key step's
    // one-second pick, the move past a done step); none: nothing is scheduled.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> work)> later;
    // The keyboard's modifier flags now, with their device bits (EventTaps::modifierFlags); none: no
    // key is recognised, so nothing is picked.
    std::function<std::uint64_t()> modifierFlags;
    // A step came on screen (after the flow's own entry steps): the log-out step's launch at login.
    std::function<void(OnboardingStep)> entered;
  };
  static constexpr auto pickHold = std::chrono::milliseconds(1000);
  static constexpr auto moveOnAfter = std::chrono::milliseconds(800);
  // After a move of its own, the new step's primary button waits this long before it takes a click:
  // a click the user aimed at the old step's button, which stood in the same place, does nothing.
  static constexpr auto arrivalPause = std::chrono::milliseconds(700);

  SetupFlow(AppState& state, OnboardingStep initial, Hooks hooks);
  ~SetupFlow();
  SetupFlow(const SetupFlow&) = delete;
  SetupFlow& operator=(const SetupFlow&) = delete;

  // The view came on screen / went: entered(step) / left(step).
  void shown();
  void removed();

  OnboardingStep step() const { return step_; }
  // Back (−1), the primary button (+1).
  void go(int offset);
  bool stepReady() const;
  // Whether the primary button takes a click: the step is ready and not in its arrival pause.
  bool primaryEnabled() const { return !arriving_ && stepReady(); }
  std::string primaryLabel() const;
  // Only permissions can be done already: both grants and the input method enabled (read afresh).
  bool alreadyDone(OnboardingStep step) const;

  // The showing's own flags (the key step and the input-method row set them).
  bool hotkeySeen() const { return hotkeySeen_; }
  void setHotkeySeen(bool seen);
  bool imeEnabled() const;
  void setIMEEnabled(bool enabled);
  // The input method's enabling on the permissions step; none: only its state is read on entry.
  void setInputMethod(class InputMethodEnabler* enabler) { enabler_ = enabler; }

  bool microphoneAuthorized() const;
  bool accessibilityTrusted() const;

  // The key step: a listened key went down or up (the state's dictationKeyDown), or the step was
  // left (false). A candidate key held for pickHold becomes the only dictation key; letting go
  // after a pick moves on (becameDone).
  void holdChanged(bool down);
  // The candidate key whose device bit is set in `flags`, the first in the order right Option,
  // right Command, left Control, Fn; none when no bit is set.
  static std::optional<common::DictationKey> heldKey(std::uint64_t flags);
  // The key being held to be picked and where its fill is going (1 while filling, else 0).
  const std::optional<common::DictationKey>& pickingKey() const { return pickingKey_; }
  double holdProgress() const { return holdProgress_; }
  // Moves past `step` moveOnAfter from now, if it is still the step on screen then; the step it
  // comes to holds its primary button for arrivalPause.
  void becameDone(OnboardingStep step);

 private:
  void setStep(OnboardingStep next);
  void entered(OnboardingStep step);
  void left(OnboardingStep step);
  void stateChanged(AppStateField field);
  void log(const std::string& line) const;
  void endHold();

  AppState& state_;
  Hooks hooks_;
  OnboardingStep step_;
  bool shown_ = false;
  bool hotkeySeen_ = false;
  bool imeEnabled_ = false;
  InputMethodEnabler* enabler_ = nullptr;
  bool microphoneWas_ = false;
  bool trustWas_ = false;
  std::uint64_t observer_ = 0;
  std::optional<common::DictationKey> pickingKey_;
  double holdProgress_ = 0;
  std::uint64_t fill_ = 0;  // the pending pick; a new hold or its end makes it stale
  bool arriving_ = false;
  std::uint64_t arrival_ = 0;  // the pending arrival pause; another move makes it stale
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::app::onboarding_views
