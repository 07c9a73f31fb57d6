#pragma once
// HotkeyMonitor: the dictation-key tap. One active session tap on key-down and flags-changed
// events turns the keyboard into gestures for its handler (the dictation coordinator): presses and
// releases of the listened dictation keys and the hands-free switch key (flags changes), Return,
// keypad Enter and Escape, the vocabulary page's add-word shortcut, and every other key press. The
// handler's answer decides whether each event is swallowed; the monitor only decides which key a
// flags change belongs to and whether it is a press or a release.
//
// Each running tap is watched by the monitor's TapGuard, and installing one needs the keyboard lock
// (KeyboardOwnership). While no handler is set, the guard has tripped, or after stop(), every event
// passes unchanged.
//
// Threads: start(), stop(), the tap's callback and every handler call run on the main thread (the
// tap's delivery queue). `live` (every monitor with a tap installed, kept alive by it) is guarded by
// its own lock, which tripAllGuards() holds only to copy it. Per event the callback takes the
// guard's lock twice, reads the key settings from memory and writes a text-log line only for flags
// changes of the watched keys.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/capture/hotkey_handling.h"
#include "app/capture/keyboard_ownership.h"
#include "app/capture/tap_guard.h"
#include "common/dictation_key.h"
#include "platform/defaults/user_defaults.h"
#include "platform/event_tap/event_tap.h"

namespace tamsel::app::capture {

class HotkeyMonitor : public std::enable_shared_from_this<HotkeyMonitor> {
 public:
  // The tap's event mask: key-down (bit 10) and flags-changed (bit 12).
  static constexpr std::uint64_t eventMask = platform::event_tap::keyDownMask | platform::event_tap::flagsChangedMask;
  // The add-word shortcut compares shift, control, option and command only.
  static constexpr std::uint64_t shortcutModifierMask = 0x1E0000;

  struct Setup {
    platform::event_tap::EventTaps& taps;
    KeyboardOwnership& ownership;
    TapGuard::Setup guard;  // its clock is the system uptime of the events too
    // The app-group suite the key settings are read from; none reads every setting's default.
    std::shared_ptr<const platform::UserDefaults> settings;
    // Adds the frontmost application's selection as a vocabulary word; returns at once.
    std::function<void()> addVocabularySelection = [] {};
  };

  static std::shared_ptr<HotkeyMonitor> make(Setup setup);
  ~HotkeyMonitor();
  HotkeyMonitor(const HotkeyMonitor&) = delete;
  HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

  // Held weakly; assigned once, by the runtime.
  void setHandler(std::weak_ptr<HotkeyHandling> handler) { handler_ = std::move(handler); }
  // Installs, arms and registers the tap; does nothing while one runs. Refused (and logged) after
  // a final guard trip, while another copy owns the keyboard, or when no tap can be made.
  void start();
  // Removes the tap and forgets a held key without reporting its release. The keyboard lock stays.
  void stop();
  bool isRunning() const { return eventTap_ != nullptr; }
  // The guard, made on first use.
  TapGuard& guardian();

  // Trips the guard of every monitor whose tap is installed (the application at quit: terminating).
  static void tripAllGuards(TapGuard::Reason reason);

 private:
  explicit HotkeyMonitor(Setup setup);
  bool onEvent(const platform::event_tap::KeyEvent& event);
  bool handleEvent(const platform::event_tap::KeyEvent& event);
  bool handleFlagsChanged(std::uint16_t keyCode, std::uint64_t flags, double timestamp, HotkeyHandling& handler,
                          const common::DictationKeyList& listened, common::DictationKey handsFreeSwitch);
  // The guard's port-dropped action: the tap is gone, the guard stays armed.
  void dropTrippedTap();
  void clearHeldKey();
  double uptime() const;
  void info(std::string_view message) const;

  Setup setup_;
  std::weak_ptr<HotkeyHandling> handler_;
  std::shared_ptr<platform::event_tap::EventTapPort> eventTap_;
  bool rOptHeld_ = false;
  std::optional<common::DictationKey> heldKey_;
  bool rOptDownSwallowed_ = false;
  std::shared_ptr<TapGuard> guardian_;
};

}  // namespace tamsel::app::capture
