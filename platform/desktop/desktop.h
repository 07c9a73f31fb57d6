#pragma once
// The desktop a program runs on, picked once when the program is built up: the event taps, the
// Accessibility interface, the workspace and the input sources, either over the simulated desktop
// that the environment names (TAMSEL_SIMDESK, else $XDG_RUNTIME_DIR/tamsel/simdesk.sock) or over an
// in-process DeskWorld (tests, headless runs). The input method builds its IMKServer from it too.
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

struct Desktop {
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

// The same interfaces over an in-process world, for the application `pid` of that world; posted key
// events are queued on `later`.
Desktop memoryDesktop(sim::DeskWorld& world, std::int32_t pid, sim::SimDeskClient::Delivery later,
                      session::NotificationCenter& center);

// The input method's server: it serves the source the broker started this process for
// (TAMSEL_SIMDESK_SOURCE), else the first registered source with `bundleIdentifier`. None when no
// such source is registered or the desktop refused it.
std::unique_ptr<input_method_kit::IMKServer> makeIMKServer(const Desktop& desktop, const std::string& name,
                                                           const std::string& bundleIdentifier,
                                                           input_method_kit::IMKServer::ControllerFactory factory);

}  // namespace tamsel::platform::desktop
