#pragma once
// The desktop a program runs on, picked once when the program is built up: the event taps, the
// Accessibility interface, the workspace and the input sources, over the simulated desktop that the
// environment names (TAMSEL_SIMDESK, else $XDG_RUNTIME_DIR/tamsel/simdesk.sock), over an in-process
// DeskWorld (tests, headless runs), over a real X11 desktop (XInput2 and XTest, AT-SPI, EWMH), or
// over a Wayland session (the dictation key from triggers, the text through the input method).
// The input method builds its IMKServer from it too.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/workspace.h"
#include "platform/event_tap/evdev_keys.h"
#include "platform/event_tap/event_tap.h"
#include "platform/event_tap/global_shortcuts_portal.h"
#include "platform/event_tap/key_trigger_service.h"
#include "platform/event_tap/key_trigger_taps.h"
#include "platform/input_method_kit/imk_server.h"
#include "platform/input_sources/input_sources.h"
#include "platform/session/notification_center.h"
#include "platform/sim/desk_world.h"
#include "platform/sim/sim_desk_client.h"

namespace tamsel::platform::desktop {

enum class DesktopKind { simulated, x11, wayland };

struct Desktop {
  DesktopKind kind = DesktopKind::simulated;
  std::shared_ptr<sim::SimDeskClient> client;  // none for an in-process world
  sim::DeskWorld* world = nullptr;             // the in-process world, if any
  // Wayland: the stand-in world of the workspace and Accessibility (declared before them, so that
  // it outlives them).
  std::shared_ptr<sim::DeskWorld> standInWorld;
  std::int32_t pid = 0;                        // this program as the desktop knows it
  std::unique_ptr<event_tap::EventTaps> eventTaps;
  std::unique_ptr<accessibility::Accessibility> accessibility;
  std::unique_ptr<accessibility::Workspace> workspace;
  std::unique_ptr<input_sources::InputSources> inputSources;
  // Wayland: the taps the triggers feed (eventTaps is this one), and, when the program serves the
  // key, the session bus's trigger and the GlobalShortcuts portal's shortcut.
  event_tap::KeyTriggerTaps* keyTriggerTaps = nullptr;
  std::unique_ptr<event_tap::KeyTriggerService> keyTrigger;
  std::unique_ptr<event_tap::GlobalShortcutsBinding> globalShortcut;
  std::unique_ptr<event_tap::EvdevKeyboard> evdevKeyboard;  // TAMSEL_EVDEV_KEYBOARD's, when named
};

// What the program is on the desktop: an application with a bundle id and a name.
struct DesktopIdentity {
  std::string bundleID;
  std::string name;
  // The program listens to the dictation key: on Wayland it serves the key's session-bus trigger
  // (event_tap::keyTriggerName(bundleID)).
  bool servesDictationKey = false;
  // The input method the program works with: a wlroots session without IBus has its source
  // enabled and selected from the start (the seat's input method needs no switcher).
  std::string inputMethodBundleID{};
};

// Connects to the simulated desktop and announces this process as an application. Calls and events
// run on `main` (the main queue); notices go to `center`.
std::expected<Desktop, sim::SimDeskError> connectSimulatedDesktop(const DesktopIdentity& identity,
                                                                  sim::SimDeskClient::Delivery main,
                                                                  session::NotificationCenter& center, Clock& clock);

struct DesktopError {
  std::string message;
  std::string description() const { return "desktop: " + message; }
};

// The X11 desktop of $DISPLAY: the event tap (its callbacks on `main`), AT-SPI and the window
// manager's workspace (this process's application named by `identity`); its input sources are the
// IBus daemon's (refusing every change where no daemon runs).
std::expected<Desktop, DesktopError> connectX11Desktop(const DesktopIdentity& identity, sim::SimDeskClient::Delivery main,
                                                       session::NotificationCenter& center, Clock& clock);

// The Wayland session of $WAYLAND_DISPLAY. A compositor tells a client nothing of other clients'
// windows, so the workspace and Accessibility are those of a stand-in world whose one application
// ("Wayland session", the same pid in both programs) holds the focus; the fields are reached
// through the input method. The event taps are trigger taps; with `identity.servesDictationKey`
// the session bus's trigger feeds them (a session without a bus, or a trigger another copy
// already serves, leaves it out, the reason logged), and the GlobalShortcuts portal's "dictation"
// shortcut too where the desktop's portal has the interface (bound in the background: the desktop
// may ask the user for its key); and, only where the user names a keyboard device in
// TAMSEL_EVDEV_KEYBOARD (in the `input` group), that device's dictation key. The input sources are the IBus daemon's, else
// the stand-in world's.
std::expected<Desktop, DesktopError> connectWaylandDesktop(const DesktopIdentity& identity,
                                                           sim::SimDeskClient::Delivery main,
                                                           session::NotificationCenter& center, Clock& clock);

// Whether $WAYLAND_DISPLAY (a name under $XDG_RUNTIME_DIR, or a path) is a socket that accepts.
bool waylandDisplayAnswers();

// The desktop named by the program's setting TAMSEL_DESKTOP: "sim" the simulated desktop, "x11" the
// X11 desktop, "wayland" the Wayland session. Unset (or empty), the Wayland session when
// $WAYLAND_DISPLAY answers; else the X11 desktop when $DISPLAY names one whose services answer
// (the display opens, the accessibility bus answers); else the simulated desktop: headless runs and
// tests stay on it.
DesktopKind chooseDesktopKind();
std::expected<Desktop, DesktopError> connectDesktop(const DesktopIdentity& identity, sim::SimDeskClient::Delivery main,
                                                    session::NotificationCenter& center, Clock& clock);
// The same, on the desktop of a kind chosen before (a program that logs its choice first).
std::expected<Desktop, DesktopError> connectDesktop(DesktopKind kind, const DesktopIdentity& identity,
                                                    sim::SimDeskClient::Delivery main,
                                                    session::NotificationCenter& center, Clock& clock);

// The same interfaces over an in-process world, for the application `pid` of that world; posted key
// events are queued on `later`.
Desktop memoryDesktop(sim::DeskWorld& world, std::int32_t pid, sim::SimDeskClient::Delivery later,
                      session::NotificationCenter& center);

// The input method's server: it serves the source the broker started this process for
// (TAMSEL_SIMDESK_SOURCE), else the first registered source with `bundleIdentifier`. None when no
// such source is registered, the desktop refused it, or the desktop has no input sources.
std::unique_ptr<input_method_kit::IMKServer> makeIMKServer(const Desktop& desktop, const std::string& name,
                                                           const std::string& bundleIdentifier,
                                                           input_method_kit::IMKServer::ControllerFactory factory);

// The input method's server on a Wayland session whose compositor speaks input-method-v2 (wlroots:
// sway): the seat's input method, its clients answering the stand-in application's bundle id.
// None, the reason logged, where the compositor has none (GNOME, KDE Plasma), another input method
// holds the seat: the IBus engine is the road there.
std::unique_ptr<input_method_kit::IMKServer> makeWaylandIMKServer(const Desktop& desktop, const std::string& name,
                                                                  const std::string& bundleIdentifier,
                                                                  sim::SimDeskClient::Delivery main,
                                                                  input_method_kit::IMKServer::ControllerFactory factory);

}  // namespace tamsel::platform::desktop
