#include "platform/desktop/desktop.h"

#include "platform/desktop/ibus_desktop.h"

#include <cstdlib>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/accessibility/accessibility_memory.h"
#include "platform/accessibility/accessibility_sim.h"
#include "platform/accessibility/atspi_accessibility.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/accessibility/workspace_sim.h"
#include "platform/accessibility/x11_workspace.h"
#include "platform/event_tap/event_tap_memory.h"
#include "platform/event_tap/event_tap_sim.h"
#include "platform/event_tap/x11_event_tap.h"
#include "platform/input_method_kit/imk_server_memory.h"
#include "platform/input_method_kit/imk_server_sim.h"
#include "platform/input_method_kit/wayland_input_method.h"
#include "platform/input_sources/input_sources_memory.h"
#include "platform/input_sources/input_sources_sim.h"
#include "platform/input_sources/late_input_sources.h"
#include "platform/os/logger.h"
#include "platform/sim/sim_desk_paths.h"

namespace tamsel::platform::desktop {

namespace {

// The input sources of a wlroots session without IBus: the seat's input method is whichever one
// runs, with no switcher to enable or select it, so a source is enabled and selected as it is
// registered (in the stand-in world).
class SeatInputSources final : public input_sources::InputSources {
 public:
  SeatInputSources(sim::DeskWorld& world, session::NotificationCenter& center)
      : InputSources(center), sources_(world, center) {}
  std::int32_t registerInputSource(const input_sources::InputSource& descriptor) override {
    auto status = sources_.registerInputSource(descriptor);
    if (status != input_sources::noErr) return status;
    (void)sources_.enable(descriptor.sourceID);
    return sources_.select(descriptor.sourceID);
  }
  std::int32_t enable(const std::string& sourceID) override { return sources_.enable(sourceID); }
  std::int32_t disable(const std::string& sourceID) override { return sources_.disable(sourceID); }
  std::int32_t select(const std::string& sourceID) override { return sources_.select(sourceID); }
  std::expected<std::int32_t, std::string> openApplication(const std::string& executable) override {
    return sources_.openApplication(executable);
  }
  std::optional<std::chrono::system_clock::time_point> loginStartedAt() const override {
    return sources_.loginStartedAt();
  }

 protected:
  std::vector<input_sources::InputSource> all() const override { return sources_.list(std::nullopt, true); }

 private:
  input_sources::InputSourcesMemory sources_;
};

}  // namespace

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

std::expected<Desktop, DesktopError> connectX11Desktop(const DesktopIdentity& identity, sim::SimDeskClient::Delivery main,
                                                       session::NotificationCenter& center, Clock& clock) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::unexpected(DesktopError{"no X display ($DISPLAY is unset)"});
  auto accessibility = accessibility::AtspiAccessibility::connect(display);
  if (!accessibility) return std::unexpected(DesktopError{accessibility.error()});
  auto workspace = accessibility::X11Workspace::open(display, clock, identity.bundleID);
  if (!workspace) return std::unexpected(DesktopError{"cannot open the X display"});
  auto taps = event_tap::X11EventTap::connect(std::move(main), clock, {.display = display});
  if (!taps) return std::unexpected(DesktopError{taps.error()});
  Desktop desktop;
  desktop.kind = DesktopKind::x11;
  desktop.pid = static_cast<std::int32_t>(::getpid());
  desktop.eventTaps = std::move(*taps);
  desktop.accessibility = std::move(*accessibility);
  desktop.workspace = std::move(workspace);
  // An IBus daemon that is not there yet (started later by hand or by autostart), or one that
  // restarted, is asked for again.
  desktop.inputSources = std::make_unique<input_sources::LateInputSources>(
      center, clock, [&center, &clock] { return connectIBusInputSources(center, clock); },
      connectIBusInputSources(center, clock));
  return desktop;
}

bool waylandDisplayAnswers() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  std::string path = name;
  if (path.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') return false;
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

std::expected<Desktop, DesktopError> connectWaylandDesktop(const DesktopIdentity& identity,
                                                           sim::SimDeskClient::Delivery main,
                                                           session::NotificationCenter& center, Clock& clock) {
  if (!waylandDisplayAnswers()) return std::unexpected(DesktopError{"no Wayland display answers ($WAYLAND_DISPLAY)"});
  Desktop desktop;
  desktop.kind = DesktopKind::wayland;
  desktop.standInWorld = std::make_shared<sim::DeskWorld>(clock);
  auto& world = *desktop.standInWorld;
  desktop.pid = static_cast<std::int32_t>(::getpid());
  world.addConnectedApplication(desktop.pid, identity.bundleID, identity.name, world.uptime());
  world.activate(world.launchApplication("org.freedesktop.WaylandSession", "Wayland session"));
  auto taps = std::make_unique<event_tap::KeyTriggerTaps>(main, clock);
  desktop.keyTriggerTaps = taps.get();
  desktop.eventTaps = std::move(taps);
  desktop.accessibility = std::make_unique<accessibility::AccessibilityMemory>(world, desktop.pid);
  desktop.workspace = std::make_unique<accessibility::WorkspaceMemory>(world);
  desktop.inputSources = connectIBusInputSources(center, clock);
  // Without IBus (a wlroots session on input-method-v2) the sources are the stand-in world's.
  if (!desktop.inputSources) {
    desktop.inputSources = std::make_unique<SeatInputSources>(world, center);
    if (!identity.inputMethodBundleID.empty()) {
      const auto& id = identity.inputMethodBundleID;
      (void)desktop.inputSources->registerInputSource({.sourceID = id, .bundleID = id, .name = "Tamsel", .executable = id});
    }
  }
  const char* evdev = std::getenv("TAMSEL_EVDEV_KEYBOARD");
  if (identity.servesDictationKey && evdev != nullptr && *evdev != '\0') {
    auto* trigger = desktop.keyTriggerTaps;
    auto keyboard = event_tap::EvdevKeyboard::open(
        evdev, [trigger](event_tap::EvdevKeyChange change) { trigger->keyChanged(change.keyCode, change.down); });
    if (keyboard) {
      desktop.evdevKeyboard = std::move(*keyboard);
    } else {
      Logger("org.tamsel", "Desktop").error("no evdev keyboard: " + keyboard.error());
    }
  }
  if (identity.servesDictationKey) {
    auto bus = session::SessionBus::connectToSession(clock, std::chrono::seconds(5));
    if (bus) {
      auto* trigger = desktop.keyTriggerTaps;
      auto served = event_tap::KeyTriggerService::serve(bus, event_tap::keyTriggerName(identity.bundleID),
                                                       [trigger](event_tap::KeyTriggerAction action) { trigger->trigger(action); });
      if (served) {
        desktop.keyTrigger = std::move(*served);
      } else {
        Logger("org.tamsel", "Desktop").error("no dictation-key trigger: " + served.error().description());
      }
      desktop.globalShortcut = std::make_unique<event_tap::GlobalShortcutsBinding>(
          bus, event_tap::GlobalShortcutsOptions{.description = "Dictation", .preferredTrigger = "ALT+F9",
                                                 .bound = std::chrono::seconds(60)},
          clock, [trigger](event_tap::KeyTriggerAction action) { trigger->trigger(action); },
          [](const std::string& why) { Logger("org.tamsel", "Desktop").info("no global shortcut: " + why); });
    }
  }
  return desktop;
}

DesktopKind chooseDesktopKind() {
  const char* setting = std::getenv("TAMSEL_DESKTOP");
  std::string chosen = setting != nullptr ? setting : "";
  if (chosen == "sim") return DesktopKind::simulated;
  if (chosen == "x11") return DesktopKind::x11;
  if (chosen == "wayland") return DesktopKind::wayland;
  if (waylandDisplayAnswers()) return DesktopKind::wayland;
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0' && accessibility::AtspiAccessibility::connect(display)) {
    return DesktopKind::x11;
  }
  return DesktopKind::simulated;
}

std::expected<Desktop, DesktopError> connectDesktop(const DesktopIdentity& identity, sim::SimDeskClient::Delivery main,
                                                    session::NotificationCenter& center, Clock& clock) {
  return connectDesktop(chooseDesktopKind(), identity, std::move(main), center, clock);
}

std::expected<Desktop, DesktopError> connectDesktop(DesktopKind kind, const DesktopIdentity& identity,
                                                    sim::SimDeskClient::Delivery main,
                                                    session::NotificationCenter& center, Clock& clock) {
  if (kind == DesktopKind::wayland) return connectWaylandDesktop(identity, std::move(main), center, clock);
  if (kind == DesktopKind::x11) return connectX11Desktop(identity, std::move(main), center, clock);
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

std::unique_ptr<input_method_kit::IMKServer> makeWaylandIMKServer(const Desktop& desktop, const std::string& name,
                                                                  const std::string& bundleIdentifier,
                                                                  sim::SimDeskClient::Delivery main,
                                                                  input_method_kit::IMKServer::ControllerFactory factory) {
  const Logger log("org.tamsel", "Desktop");
  std::optional<std::string> front;
  if (desktop.workspace) {
    if (auto application = desktop.workspace->frontmostApplication()) front = application->bundleIdentifier;
  }
  auto server = input_method_kit::WaylandInputMethod::start(
      {.main = std::move(main), .frontmostBundleID = [front] { return front; }}, name, bundleIdentifier, std::move(factory));
  if (!server) {
    log.info(server.error());
    return nullptr;
  }
  return std::move(*server);
}

}  // namespace tamsel::platform::desktop
