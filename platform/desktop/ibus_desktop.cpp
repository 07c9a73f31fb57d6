#include "platform/desktop/ibus_desktop.h"

#include <cstdlib>

#include "platform/os/logger.h"

#ifdef TAMSEL_HAVE_IBUS
#include "platform/input_method_kit/ibus_input_method.h"
#include "platform/input_sources/ibus_input_sources.h"
#endif

namespace tamsel::platform::desktop {

std::filesystem::path ibusComponentFolder() {
  if (const char* path = std::getenv("IBUS_COMPONENT_PATH"); path != nullptr && path[0] == '/') {
    std::string first(path);
    return first.substr(0, first.find(':'));
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::filesystem::path(data) / "ibus" / "component";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share" / "ibus" / "component";
}

#ifdef TAMSEL_HAVE_IBUS

std::unique_ptr<input_sources::InputSources> connectIBusInputSources(session::NotificationCenter& center, Clock& clock) {
  const Logger log("org.tamsel", "Desktop");
  auto address = input_method_kit::ibusAddress();
  if (!address) {
    log.info("no IBus daemon (IBUS_ADDRESS unset, no address file)");
    return nullptr;
  }
  auto sources = input_sources::IBusInputSources::connect(*address, ibusComponentFolder(), center, clock);
  if (!sources) {
    log.error(sources.error().description());
    return nullptr;
  }
  return std::move(*sources);
}

std::unique_ptr<input_method_kit::IMKServer> makeIBusIMKServer(const Desktop& desktop, const std::string& name,
                                                               const std::string& bundleIdentifier,
                                                               sim::SimDeskClient::Delivery main,
                                                               input_method_kit::IMKServer::ControllerFactory factory,
                                                               Clock& clock) {
  const Logger log("org.tamsel", "Desktop");
  auto address = input_method_kit::ibusAddress();
  if (!address || !desktop.inputSources) return nullptr;
  auto sources = desktop.inputSources->list(bundleIdentifier, true);
  if (sources.empty()) return nullptr;
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  auto* workspace = desktop.workspace.get();
  input_method_kit::IBusInputMethodOptions options{
      .address = *address,
      .engineName = sources.front().sourceID,
      .longName = sources.front().name,
      .executable = executable.string(),
      .main = std::move(main),
      .frontmostBundleID = [workspace]() -> std::optional<std::string> {
        if (workspace == nullptr) return std::nullopt;
        auto front = workspace->frontmostApplication();
        return front ? std::optional<std::string>(front->bundleIdentifier) : std::nullopt;
      },
      .primaryScreenHeight = [workspace] {
        if (workspace == nullptr) return 0.0;
        auto screens = workspace->screens();
        return screens.empty() ? 0.0 : screens.front().height;
      }};
  auto server = input_method_kit::IBusInputMethod::start(std::move(options), name, bundleIdentifier, std::move(factory), clock);
  if (!server) {
    log.error(server.error().description());
    return nullptr;
  }
  return std::move(*server);
}

#else

std::unique_ptr<input_sources::InputSources> connectIBusInputSources(session::NotificationCenter&, Clock&) {
  return nullptr;
}

std::unique_ptr<input_method_kit::IMKServer> makeIBusIMKServer(const Desktop&, const std::string&, const std::string&,
                                                               sim::SimDeskClient::Delivery,
                                                               input_method_kit::IMKServer::ControllerFactory, Clock&) {
  return nullptr;
}

#endif

}  // namespace tamsel::platform::desktop
