#pragma once
// The desktop a program runs on, picked once when the program is built up: the event taps, the
// Accessibility interface, the workspace and the input sources, over the simulated desktop that the
// environment names (TAMSEL_SIMDESK, else $XDG_RUNTIME_DIR/tamsel/simdesk.sock), over an in-process
// DeskWorld (tests, headless runs), or over a real X11 desktop (XInput2 and XTest, AT-SPI, EWMH).
// The input method builds its IMKServer from it too.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/workspace.h"
#include "platform/event_tap/event_tap.h"
#include "platform/input_method_kit/imk_server.h"
#include "platform/input_sources/input_sources.h"
#include "platform/session/notification_center.h"
#include "platform/sim/desk_world.h"
#include "platform/sim/sim_desk_client.h"

namespace tamsel::platform::desktop {

enum class DesktopKind { simulated, x11 };

struct Desktop {
  DesktopKind kind = DesktopKind::simulated;
  std::shared_ptr<sim::SimDeskClient> client;  // none for an in-process world
  sim::DeskWorld* world = nullptr;             // the in-process world, if any
  std::int32_t pid = 0;                        // this program as the desktop knows it
  std::unique_ptr<event_tap::EventTaps> eventTaps;
  std::unique_ptr<accessibility::Accessibility> accessibility;
  std::unique_ptr<accessibility::Workspace> workspace;
  std::unique_ptr<input_sources::InputSources> inputSources;
};

// What the program is on the desktop: an application with a bundle id and a name.
struct DesktopIdentity {
  std::string bundleID;
  std::string name;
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
// manager's workspace; its input sources are the IBus daemon's (none where this build has no IBus).
std::expected<Desktop, DesktopError> connectX11Desktop(sim::SimDeskClient::Delivery main,
                                                       session::NotificationCenter& center, Clock& clock);

// The desktop named by the program's setting TAMSEL_DESKTOP: "sim" the simulated desktop, "x11" the
// X11 desktop. Unset (or empty), the X11 desktop when $DISPLAY names one whose services answer
// (this build has the X11 backends, the display opens, the accessibility bus answers), else the
// simulated desktop: headless runs and tests stay on it.
DesktopKind chooseDesktopKind();
std::expected<Desktop, DesktopError> connectDesktop(const DesktopIdentity& identity, sim::SimDeskClient::Delivery main,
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

}  // namespace tamsel::platform::desktop
