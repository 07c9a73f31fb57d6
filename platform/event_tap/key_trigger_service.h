#pragma once
// The dictation key's trigger on the session bus, for compositors whose bindings run a command
// (sway's `bindsym … exec`, GNOME's custom shortcuts): the program that listens to the key owns
// "<bundle>.DictationKey" and answers Press, Release and Toggle on "/<bundle path>/DictationKey";
// `Tamsel dictation-key press|release|toggle` calls it. Only a caller of this user's uid is heard
// (the bus's GetConnectionUnixUser): another user's call is refused with AccessDenied and triggers
// nothing. The actions reach `triggered` on the bus thread, in the order they were called.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_tap/key_trigger_taps.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::event_tap {

struct KeyTriggerName {
  std::string busName;    // "org.tamsel.DictationKey"
  std::string path;       // "/org/tamsel/DictationKey"
  std::string interface;  // "org.tamsel.DictationKey"
};

// The names of the trigger of the program with bundle identifier `bundleID`.
KeyTriggerName keyTriggerName(const std::string& bundleID);

class KeyTriggerService {
 public:
  // Exports the object and owns the name (refused while another connection holds it).
  static std::expected<std::unique_ptr<KeyTriggerService>, session::SessionError> serve(
      std::shared_ptr<session::SessionBus> bus, KeyTriggerName name, std::function<void(KeyTriggerAction)> triggered);
  ~KeyTriggerService();
  KeyTriggerService(const KeyTriggerService&) = delete;
  KeyTriggerService& operator=(const KeyTriggerService&) = delete;

  // Calls the trigger of the program that owns `name.busName`, waiting for its answer within the
  // bus's timeout.
  static std::expected<void, session::SessionError> call(session::SessionBus& bus, const KeyTriggerName& name,
                                                         KeyTriggerAction action);

  struct State;

 private:
  explicit KeyTriggerService(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform::event_tap
