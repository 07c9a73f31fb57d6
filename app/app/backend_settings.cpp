#include "app/app/backend_settings.h"

#include "common/tamsel_identity.h"
#include "platform/os/clock.h"

#include <cstdlib>

namespace tamsel::app {

namespace {

std::optional<std::string> setting(const char* key, const std::function<const char*(const char*)>& environment,
                                   const platform::UserDefaults* standard) {
  if (const char* value = environment(key); value != nullptr && *value != '\0') return std::string(value);
  if (standard == nullptr) return std::nullopt;
  auto stored = standard->stringForKey(key);
  if (stored && stored->empty()) return std::nullopt;
  return stored;
}

}  // namespace

std::expected<BackendSettings, std::string> BackendSettings::read(
    const std::function<const char*(const char*)>& environment, const platform::UserDefaults* standard) {
  BackendSettings settings;
  settings.desktop = setting(desktopKey, environment, standard);
  if (settings.desktop && *settings.desktop != "sim" && *settings.desktop != "x11" && *settings.desktop != "wayland") {
    return std::unexpected(std::string(desktopKey) + ": \"" + *settings.desktop + "\" is none of sim, x11 and wayland");
  }
  settings.simdesk = setting(simdeskKey, environment, standard);
  const auto audio = setting(audioInputKey, environment, standard);
  if (audio) {
    auto choice = platform::AudioBackendChoice::parse(*audio);
    if (!choice) return std::unexpected(std::string(audioInputKey) + ": " + choice.error().description());
    settings.audioInput = *choice;
  }
  return settings;
}

void BackendSettings::exportDesktop() const {
  if (desktop) ::setenv(desktopKey, desktop->c_str(), 1);
  if (simdesk) ::setenv(simdeskKey, simdesk->c_str(), 1);
}

std::expected<ProgramStores, std::pair<int, std::string>> openProgramStores() {
  auto standard = platform::UserDefaults::open(common::TamselIdentity::appBundleID(), platform::Clock::continuous());
  if (!standard) return std::unexpected(std::pair{1, "the standard defaults cannot be opened: " + standard.error().description()});
  auto backends = BackendSettings::read([](const char* name) -> const char* { return std::getenv(name); }, standard->get());
  if (!backends) return std::unexpected(std::pair{2, backends.error()});
  backends->exportDesktop();
  return ProgramStores{*standard, *backends};
}

}  // namespace tamsel::app
