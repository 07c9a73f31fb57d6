#pragma once
// The event taps of an X11 desktop. A thread of the tap's own, on a connection of its own, watches
// every key through XInput2's raw key events on the root window; those events reach the callbacks
// after the key was delivered, so their answer does not count. The keys the callbacks may swallow
// (setSwallowableKeys) are claimed with synchronous passive grabs (XGrabKey): the server freezes the
// keyboard at such a key, the tap thread hands the event to the callbacks on the main queue and
// answers the server itself (XAllowEvents: replay to pass the key on, release the keyboard to
// swallow it). A callback that does not answer within `answerBound` gets the key passed on and the
// tapDisabledByTimeout notice, its tap disabled (no grabs) until enabled again, so the keyboard is
// never held frozen. A change of the keys or of a tap's enabling is in place at the server before
// the tap hands on any event it handles after the change (and before a frozen key's answer thaws
// the keyboard): once the callbacks have seen a key typed after it, later keys meet the new grabs.
// Disabling or invalidating the last tap, destroying this object and the end of
// the process (the server drops a closed connection's grabs, a signal's end included) release every
// grab.
//
// A swallowed key's release reaches the focused window (the grab is let go at once, so that keys
// typed while a dictation key is held are not taken too). Synthetic events go through XTest, which
// carries no user data: the tap recognises its own Return by a pending token (the next Return press
// and release within `tokenBound` of the post) and gives those events the posted user data. The key
// codes are those of x11_keys.h; fn is unavailable. Key-down events carry no characters.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_tap/event_tap.h"
#include "platform/os/clock.h"

namespace tamsel::platform::event_tap {

class X11EventTap final : public EventTaps {
 public:
  using Delivery = std::function<void(std::function<void()>)>;
  struct Options {
    std::string display;  // empty: $DISPLAY
    std::chrono::milliseconds answerBound{250};
    std::chrono::milliseconds tokenBound{500};
  };
  // Opens the display (which must have XInput2 2.0 or later and XTest) and starts the tap thread;
  // the callbacks run on `main`, the answer bound is timed on `clock`.
  static std::expected<std::unique_ptr<X11EventTap>, std::string> connect(Delivery main, Clock& clock, Options options);
  ~X11EventTap() override;

  std::shared_ptr<EventTapPort> createTap(std::uint64_t eventMask, Callback callback) override;
  bool post(const KeyEvent& event) override;
  double uptime() const override;
  std::uint64_t modifierFlags() const override;
  void setSwallowableKeys(SwallowableKeys keys) override;

  struct State;

 private:
  explicit X11EventTap(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform::event_tap
