#include "platform/desktop/ibus_desktop.h"

#include <cstdlib>
#include <system_error>

#include "platform/accessibility/atspi_focus_watch.h"
#include "platform/input_method_kit/ibus_input_method.h"
#include "platform/input_sources/ibus_input_sources.h"
#include "platform/os/installation_layout.h"
#include "platform/os/logger.h"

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

std::vector<std::filesystem::path> ibusDaemonComponentFolders() {
  std::vector<std::filesystem::path> folders;
  if (const char* path = std::getenv("IBUS_COMPONENT_PATH"); path != nullptr) {
    std::string list(path);
    for (std::size_t start = 0; start <= list.size();) {
      auto end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) folders.emplace_back(list.substr(start, end - start));
      start = end + 1;
    }
    return folders;
  }
  return {TAMSEL_IBUS_SYSTEM_COMPONENT_DIR};
}

std::optional<std::filesystem::path> installedIBusComponent() {
  auto component = platform::installedInputMethodComponent();
  if (!component) return std::nullopt;
  for (const auto& folder : ibusDaemonComponentFolders()) {
    std::error_code error;
    if (std::filesystem::equivalent(folder, component->parent_path(), error)) return component;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> systemInputMethodProgram(const std::string& bundleIdentifier) {
  for (const auto& folder : ibusDaemonComponentFolders()) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
      if (entry->path().extension() != ".xml") continue;
      auto source = input_sources::readIBusComponent(entry->path());
      if (!source || source->bundleID != bundleIdentifier) continue;
      std::filesystem::path program(source->executable);
      std::error_code missing;
      if (program.is_absolute() && std::filesystem::is_regular_file(program, missing)) return program;
    }
  }
  return std::nullopt;
}

std::unique_ptr<input_sources::InputSources> connectIBusInputSources(session::NotificationCenter& center, Clock& clock) {
  const Logger log("org.tamsel", "Desktop");
  auto address = input_method_kit::ibusAddress();
  if (!address) {
    log.info("no IBus daemon (IBUS_ADDRESS unset, no address file)");
    return nullptr;
  }
  std::vector<std::filesystem::path> installed;
  if (auto component = installedIBusComponent()) installed.push_back(*component);
  auto sources = input_sources::IBusInputSources::connect(*address, ibusComponentFolder(), std::move(installed), center, clock);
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
                                                               Clock& clock, std::function<void(const std::string&)> note) {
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
      },
      .note = std::move(note)};
  if (desktop.kind == DesktopKind::wayland) {
    // On Wayland only GNOME's shell knows where its clients' windows are: it sends the caret in
    // the screen's coordinates. GTK's module sends its window's (to the panel alone), Qt's its
    // window's as if they were the screen's, IBus's Wayland bridge the surface's.
    options.screenCoordinatesFrom = [](const std::string& client) { return client == "gnome-shell"; };
  }
  // Qt's IBus module and ibus-wayland tell the engine no content purpose: the accessible focus
  // tells a password field from another. The input method makes no other libatspi call.
  options.watchAccessibleFocus = [log](std::function<void(bool)> focused) -> std::shared_ptr<void> {
    auto watch = accessibility::AtspiFocusWatch::start(std::move(focused));
    if (!watch) {
      log.error("password fields are known by their content purpose alone: " + watch.error());
      return nullptr;
    }
    return std::shared_ptr<accessibility::AtspiFocusWatch>(std::move(*watch));
  };
  auto server = input_method_kit::IBusInputMethod::start(std::move(options), name, bundleIdentifier, std::move(factory), clock);
  if (!server) {
    log.error(server.error().description());
    return nullptr;
  }
  return std::move(*server);
}

}  // namespace tamsel::platform::desktop
