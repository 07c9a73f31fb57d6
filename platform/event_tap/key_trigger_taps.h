#pragma once
// The event taps of a desktop whose key path no program may watch (Wayland). The dictation key
// reaches the program as presses and releases from a trigger (a compositor binding that runs
// `Tamsel dictation-key press|release|toggle`, the GlobalShortcuts portal, the keyboard's evdev
// device), which these taps turn into the flags changes of the first key their user may swallow
// (setSwallowableKeys: the dictation key comes first), so that the callbacks see what a keyboard's
// press and release of that key give on X11. A press while the key is held and a release while it
// is up are dropped: a binding that repeats, or two triggers at once, never start a second
// dictation. No other key reaches the callbacks, nothing is swallowed (the compositor already took
// the key) and nothing can be posted.
//
// Threads: trigger() from any thread; the callbacks and the held state live on `main`.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/event_tap/event_tap.h"
#include "platform/os/clock.h"

namespace tamsel::platform::event_tap {

enum class KeyTriggerAction { press, release, toggle };
std::string_view name(KeyTriggerAction action);  // "press", "release", "toggle"
std::optional<KeyTriggerAction> parseKeyTriggerAction(std::string_view text);

// The modifier and device flag bits a dictation key's code holds while it is down (61 right Option,
// 54 right Command, 59 left Control, 63 fn); 0 for any other code.
std::uint64_t dictationKeyFlags(std::uint16_t keyCode);

class KeyTriggerTaps final : public EventTaps {
 public:
  using Delivery = std::function<void(std::function<void()>)>;
  // Events are stamped with `clock`'s time (CLOCK_MONOTONIC in a program).
  KeyTriggerTaps(Delivery main, Clock& clock);
  ~KeyTriggerTaps() override;

  // One press, release or toggle of the dictation key; returns at once.
  void trigger(KeyTriggerAction action);
  // A key of the keyboard went down or up (evdev): a press or release when it is the dictation
  // key, else nothing. Returns at once.
  void keyChanged(std::uint16_t keyCode, bool down);

  std::shared_ptr<EventTapPort> createTap(std::uint64_t eventMask, Callback callback) override;
  bool post(const KeyEvent& event) override;
  double uptime() const override;
  std::uint64_t modifierFlags() const override;
  void setSwallowableKeys(SwallowableKeys keys) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform::event_tap
