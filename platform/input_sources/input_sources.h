#pragma once
// Text Input Sources: the registry of keyboard layouts and input methods with their enabled,
// enable-capable, select-capable and selected flags; registering an input method (its descriptor),
// enabling and selecting a source, opening an input method's program, and the start of the login
// session. Changes of the enabled or selected sources are posted on the notification centre given
// at construction, under the system's names.
//
// Backends: input_sources_memory.h (a DeskWorld in this process), input_sources_sim.h (the
// simulated desktop, whose registry starts an input method's program when its source is selected).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/session/notification_center.h"
#include "platform/sim/desk_types.h"
#include "platform/sim/desk_world.h"

namespace tamsel::platform::input_sources {

// One source: id, bundle id, name, the input method's program (empty for a keyboard layout) and the
// four flags (kTISPropertyInputSourceIsEnabled, ...IsEnableCapable, ...IsSelectCapable, ...IsSelected).
using InputSource = sim::InputSourceRecord;

namespace InputSourceNotifications {
inline constexpr std::string_view enabledNonKeyboardInputSourcesChanged =
    "com.apple.Carbon.TISNotifyEnabledNonKeyboardInputSourcesChanged";
inline constexpr std::string_view enabledKeyboardInputSourcesChanged =
    "com.apple.Carbon.TISNotifyEnabledKeyboardInputSourcesChanged";
inline constexpr std::string_view selectedKeyboardInputSourceChanged =
    "com.apple.Carbon.TISNotifySelectedKeyboardInputSourceChanged";
// The input-method framework's own service (the IBus daemon) ended, or answers again after it had
// ended: a restart forgets the engines programs registered and the selection.
inline constexpr std::string_view serviceEnded = "org.tamsel.inputSources.serviceEnded";
inline constexpr std::string_view serviceStarted = "org.tamsel.inputSources.serviceStarted";
}  // namespace InputSourceNotifications

// Status codes of the calls (OSStatus).
inline constexpr std::int32_t noErr = 0;
inline constexpr std::int32_t paramErr = -50;
// No input-method framework answers in this session (an X11 session whose IBus daemon does not run).
inline constexpr std::int32_t noInputMethodService = -1;

class InputSources {
 public:
  explicit InputSources(session::NotificationCenter& center) : center_(center) {}
  virtual ~InputSources() = default;

  // TISCreateInputSourceList: the sources with that bundle id (all when none is given), the
  // installed ones too with `includeAllInstalled`, else only the enabled ones.
  std::vector<InputSource> list(std::optional<std::string_view> bundleID, bool includeAllInstalled) const;
  // TISRegisterInputSource: makes an input method known from its descriptor (which keeps a source
  // already enabled enabled). paramErr for an invalid descriptor.
  virtual std::int32_t registerInputSource(const InputSource& descriptor) = 0;
  virtual std::int32_t enable(const std::string& sourceID) = 0;
  virtual std::int32_t disable(const std::string& sourceID) = 0;
  virtual std::int32_t select(const std::string& sourceID) = 0;
  // Opens an input method's program as an application (no second copy of one that runs); its pid.
  virtual std::expected<std::int32_t, std::string> openApplication(const std::string& executable) = 0;
  // When the login session began; none when it cannot be told.
  virtual std::optional<std::chrono::system_clock::time_point> loginStartedAt() const = 0;
  // Whether an enable waits for the user to allow it in a dialog of the desktop's (none of these
  // backends has one: an enable takes effect or fails at once).
  virtual bool asksBeforeEnabling() const { return false; }
  // Whether selecting an engine the framework knows starts the engine's program when none serves it
  // (a program started beside it as well would be a second one).
  virtual bool startsEngineOnSelect() const { return false; }
  // Whether the framework's service still answers on this connection (false once it ended).
  virtual bool alive() const { return true; }

 protected:
  virtual std::vector<InputSource> all() const = 0;
  // Posts the notice of one desktop event.
  void deliver(const sim::DeskEvent& event);
  // Posts serviceEnded or serviceStarted.
  void postServiceChange(std::string_view name) { center_.post(name); }

 private:
  session::NotificationCenter& center_;
};

}  // namespace tamsel::platform::input_sources
