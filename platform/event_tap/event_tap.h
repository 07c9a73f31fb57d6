#pragma once
// The session's event taps (Quartz event taps): an active tap at the head of the login session's
// key path sees key-down, key-up and flags-changed events as its mask asks and swallows a key by
// answering true; the system disables a tap that answers too slowly and tells it with the
// tapDisabledByTimeout pseudo-event. Synthetic key events are posted into the same path.
//
// Backends: event_tap_memory.h (a DeskWorld in this process) and event_tap_sim.h (the simulated
// desktop, tamsel-simdesk). The callback runs on the program's main thread (the delivery queue).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/sim/desk_types.h"

namespace tamsel::platform::event_tap {

using sim::KeyEvent;
using sim::KeyEventType;
namespace EventFlags = sim::EventFlags;
namespace KeyCodes = sim::KeyCodes;
namespace EventSourceState = sim::EventSourceState;

// Event masks (CGEventMaskBit of key-down, key-up, flags-changed).
inline constexpr std::uint64_t keyDownMask = 1u << 10;
inline constexpr std::uint64_t keyUpMask = 1u << 11;
inline constexpr std::uint64_t flagsChangedMask = 1u << 12;

// One installed tap (the tap's port). Once invalidated it sees no more events and cannot be enabled.
class EventTapPort {
 public:
  virtual ~EventTapPort() = default;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  virtual void invalidate() = 0;
  virtual bool isValid() const = 0;
};

// A key the callback may swallow: its key code, with the modifier flags (shift, control, option,
// command) that must be down for it, or whatever is down.
struct SwallowableKey {
  std::uint16_t keyCode = 0;
  std::uint64_t modifiers = 0;
  bool anyModifiers = true;
  bool operator==(const SwallowableKey&) const = default;
};
using SwallowableKeys = std::function<std::vector<SwallowableKey>()>;

class EventTaps {
 public:
  // True swallows the event; the answer to a pseudo-event is ignored.
  using Callback = std::function<bool(const KeyEvent&)>;
  virtual ~EventTaps() = default;
  // Installs an enabled session tap at the head of the path; none when the process is not trusted
  // for accessibility (or the desktop cannot be reached).
  virtual std::shared_ptr<EventTapPort> createTap(std::uint64_t eventMask, Callback callback) = 0;
  // Posts a synthetic event into the key path and returns at once; its source pid is this process
  // unless set. False when it could not be posted.
  virtual bool post(const KeyEvent& event) = 0;
  // Seconds since system start (CLOCK_MONOTONIC), the time base of event timestamps.
  virtual double uptime() const = 0;
  // The keys the callbacks may swallow, asked again on the callbacks' thread after every event they
  // answer. A key path that asks the taps about every key before delivering it (Quartz, the simulated
  // desktop) has no use for it. X11 must claim keys in advance (passive grabs): there only these can
  // be swallowed, and every other key reaches the callbacks after it was delivered, when their answer
  // no longer counts.
  virtual void setSwallowableKeys(SwallowableKeys keys) { (void)keys; }
  // The modifier flags the keyboard holds now, with the device bits of the dictation keys (the HID
  // system state). X11 reads its own record of the keys down; the simulated desktops answer with
  // what their latest flags-changed event carried (each carries the whole state), 0 before one
  // reached a tap of this process. 0 where the desktop cannot say. Any thread.
  virtual std::uint64_t modifierFlags() const = 0;
  // Whether the keyboard has an Fn key whose presses reach the taps (key code 63, the secondary-function
  // flag). A PC keyboard's Fn is read by its firmware and X11 delivers no key for it; the simulated
  // desktops model one.
  virtual bool hasFunctionKey() const { return false; }
};

// The synthetic Return a route posts: key code 36 down, then up, both carrying `userData` (the
// route-bound tag) from the private event-source state, with `flags`.
std::array<KeyEvent, 2> returnKeyEvents(std::int64_t userData, std::uint64_t flags = 0);

}  // namespace tamsel::platform::event_tap
