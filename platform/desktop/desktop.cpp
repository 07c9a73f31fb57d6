#include "platform/desktop/desktop.h"

#include "platform/desktop/ibus_desktop.h"

#include <cstdlib>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/accessibility/accessibility_memory.h"
#include "platform/accessibility/accessibility_sim.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/accessibility/workspace_sim.h"
#include "platform/event_tap/event_tap_memory.h"
#include "platform/event_tap/event_tap_sim.h"
#include "platform/input_method_kit/imk_server_memory.h"
#include "platform/input_method_kit/imk_server_sim.h"
#include "platform/input_sources/input_sources_memory.h"
#include "platform/input_sources/input_sources_sim.h"
#include "platform/sim/sim_desk_paths.h"

#if defined(TAMSEL_HAVE_X11_EVENT_TAP) && defined(TAMSEL_HAVE_ATSPI)
#define TAMSEL_HAVE_X11_DESKTOP 1
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/accessibility/x11_workspace.h"
#include "platform/event_tap/x11_event_tap.h"
#endif

namespace tamsel::platform::desktop {

std::expected<Desktop, sim::SimDeskError> connectSimulatedDesktop(const DesktopIdentity& identity,
                                                                  sim::SimDeskClient::Delivery main,
                                                                  session::NotificationCenter& center, Clock& clock) {
  auto socket = sim::simDeskSocketPath();
  if (!socket) return std::unexpected(socket.error());
  auto registry = sim::inputMethodRegistryFolder();
  if (!registry) return std::unexpected(registry.error());
  auto client = sim::SimDeskClient::connect(*socket, std::move(main), clock);
  if (!client) return std::unexpected(client.error());
  auto hello = (*client)->request("hello", {{"role", "application"}, {"bundleID", identity.bundleID}, {"name", identity.name}});
  if (!hello) return std::unexpected(hello.error());
  Desktop desktop;
  desktop.client = *client;
  desktop.pid = static_cast<std::int32_t>(hello->value("pid", 0));
  desktop.eventTaps = std::make_unique<event_tap::EventTapsSim>(desktop.client, clock);
  desktop.accessibility = std::make_unique<accessibility::AccessibilitySim>(desktop.client, desktop.pid);
  desktop.workspace = std::make_unique<accessibility::WorkspaceSim>(desktop.client, clock);
  desktop.inputSources = std::make_unique<input_sources::InputSourcesSim>(desktop.client, *registry, center, clock);
  return desktop;
}

std::expected<Desktop, DesktopError> connectX11Desktop(sim::SimDeskClient::Delivery main,
                                                       session::NotificationCenter& center, Clock& clock) {
#ifdef TAMSEL_HAVE_X11_DESKTOP
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::unexpected(DesktopError{"no X display ($DISPLAY is unset)"});
  auto accessibility = accessibility::AtspiAccessibility::connect(display);
  if (!accessibility) return std::unexpected(DesktopError{accessibility.error()});
  auto workspace = accessibility::X11Workspace::open(display, clock);
  if (!workspace) return std::unexpected(DesktopError{"cannot open the X display"});
  auto taps = event_tap::X11EventTap::connect(std::move(main), clock, {.display = display});
  if (!taps) return std::unexpected(DesktopError{taps.error()});
  Desktop desktop;
  desktop.kind = DesktopKind::x11;
  desktop.pid = static_cast<std::int32_t>(::getpid());
  desktop.eventTaps = std::move(*taps);
  desktop.accessibility = std::move(*accessibility);
  desktop.workspace = std::move(workspace);
  desktop.inputSources = connectIBusInputSources(center, clock);
  return desktop;
#else
  (void)main;
  (void)center;
  (void)clock;
  return std::unexpected(DesktopError{"this build has no X11 desktop (scripts/desktop installs its libraries)"});
#endif
}

DesktopKind chooseDesktopKind() {
  const char* setting = std::getenv("TAMSEL_DESKTOP");
  std::string chosen = setting != nullptr ? setting : "";
  if (chosen == "sim") return DesktopKind::simulated;
  if (chosen == "x11") return DesktopKind::x11;
#ifdef TAMSEL_HAVE_X11_DESKTOP
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0' && accessibility::AtspiAccessibility::connect(display)) {
    return DesktopKind::x11;
  }
#endif
  return DesktopKind::simulated;
}

std::expected<Desktop, DesktopError> connectDesktop(const DesktopIdentity& identity, sim::SimDeskClient::Delivery main,
                                                    session::NotificationCenter& center, Clock& clock) {
  if (chooseDesktopKind() == DesktopKind::x11) return connectX11Desktop(std::move(main), center, clock);
  auto simulated = connectSimulatedDesktop(identity, std::move(main), center, clock);
  if (!simulated) return std::unexpected(DesktopError{simulated.error().description()});
  return std::move(*simulated);
}

Desktop memoryDesktop(sim::DeskWorld& world, std::int32_t pid, sim::SimDeskClient::Delivery later,
                      session::NotificationCenter& center) {
  Desktop desktop;
  desktop.world = &world;
  desktop.pid = pid;
  desktop.eventTaps = std::make_unique<event_tap::EventTapsMemory>(world, pid, std::move(later));
  desktop.accessibility = std::make_unique<accessibility::AccessibilityMemory>(world, pid);
  desktop.workspace = std::make_unique<accessibility::WorkspaceMemory>(world);
  desktop.inputSources = std::make_unique<input_sources::InputSourcesMemory>(world, center);
  return desktop;
}

std::unique_ptr<input_method_kit::IMKServer> makeIMKServer(const Desktop& desktop, const std::string& name,
                                                           const std::string& bundleIdentifier,
                                                           input_method_kit::IMKServer::ControllerFactory factory) {
  std::string sourceID;
  const char* started = std::getenv("TAMSEL_SIMDESK_SOURCE");
  if (desktop.client && started != nullptr) sourceID = started;
  if (!desktop.inputSources) return nullptr;
  if (sourceID.empty()) {
    auto sources = desktop.inputSources->list(bundleIdentifier, true);
    if (sources.empty()) return nullptr;
    sourceID = sources.front().sourceID;
  }
  if (desktop.world != nullptr) {
    return std::make_unique<input_method_kit::IMKServerMemory>(*desktop.world, sourceID, name, bundleIdentifier,
                                                               std::move(factory));
  }
  auto server = std::make_unique<input_method_kit::IMKServerSim>(desktop.client, sourceID, name, bundleIdentifier,
                                                                 std::move(factory));
  if (!server->isServing()) return nullptr;
  return server;
}

}  // namespace tamsel::platform::desktop
