#pragma once
// The dictation key from the GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts), where
// the desktop's portal backend has it (KDE Plasma's in Debian 12): one portal session with one
// shortcut, "dictation", whose Activated and Deactivated signals are the key's press and release.
// The desktop lets the user choose the shortcut's key, `preferredTrigger` being our proposal. Only
// the portal's own signals for this session and shortcut are heard.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/event_tap/key_trigger_taps.h"
#include "platform/os/clock.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::event_tap {

struct GlobalShortcutsOptions {
  std::string description;       // what the desktop lists for the shortcut: "Dictation"
  std::string preferredTrigger;  // in the portal's shortcut notation: "ALT+F9"
  Clock::Duration bound{};       // how long each of the portal's answers may take
};

class GlobalShortcutsPortal {
 public:
  // Creates the session and binds the shortcut, waiting for the portal's answer to each on `clock`;
  // an error names the step that failed (no portal or no backend with the interface, a refusal).
  // `triggered` runs on the bus thread.
  static std::expected<std::unique_ptr<GlobalShortcutsPortal>, session::SessionError> bind(
      std::shared_ptr<session::SessionBus> bus, GlobalShortcutsOptions options, Clock& clock,
      std::function<void(KeyTriggerAction)> triggered);
  // Closes the portal session.
  ~GlobalShortcutsPortal();
  GlobalShortcutsPortal(const GlobalShortcutsPortal&) = delete;
  GlobalShortcutsPortal& operator=(const GlobalShortcutsPortal&) = delete;

  // The shortcut's id in the session.
  static constexpr const char* shortcutID = "dictation";

  struct State;

 private:
  explicit GlobalShortcutsPortal(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The portal bound in a thread of its own, since the desktop may wait for the user to choose the
// shortcut's key: the portal is kept once bound, a failure handed to `failed` (on that thread).
// Destroying it waits for the binding to end (at most the options' bound twice).
class GlobalShortcutsBinding {
 public:
  GlobalShortcutsBinding(std::shared_ptr<session::SessionBus> bus, GlobalShortcutsOptions options, Clock& clock,
                         std::function<void(KeyTriggerAction)> triggered, std::function<void(std::string)> failed);
  ~GlobalShortcutsBinding();
  GlobalShortcutsBinding(const GlobalShortcutsBinding&) = delete;
  GlobalShortcutsBinding& operator=(const GlobalShortcutsBinding&) = delete;
  bool isBound() const;

 private:
  mutable std::mutex lock_;
  std::unique_ptr<GlobalShortcutsPortal> portal_;
  std::thread binder_;
};

}  // namespace tamsel::platform::event_tap
