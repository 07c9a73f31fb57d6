#include "platform/desktop/desktop.h"

#include <cstdlib>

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
