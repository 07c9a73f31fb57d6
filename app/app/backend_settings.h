#pragma once
// The program's three backend settings, each read once at start-up from the environment first and
// the standard defaults suite second (the same name as key): TAMSEL_DESKTOP ("sim", "x11" or "wayland"; unset,
// the platform's choice), TAMSEL_SIMDESK (the simulated desktop's socket) and TAMSEL_AUDIO_INPUT
// ("pulse", the default, "file:PATH", "file-once:PATH", "tone:HZ", "silence").
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/audio_device/audio_backend_choice.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app {

struct BackendSettings {
  static constexpr const char* desktopKey = "TAMSEL_DESKTOP";
  static constexpr const char* simdeskKey = "TAMSEL_SIMDESK";
  static constexpr const char* audioInputKey = "TAMSEL_AUDIO_INPUT";

  std::optional<std::string> desktop;
  std::optional<std::string> simdesk;
  platform::AudioBackendChoice audioInput;

  // `environment` reads one variable (none when unset); `standard` may be absent. An unknown
  // desktop or an audio input that does not parse is an error naming the setting.
  static std::expected<BackendSettings, std::string> read(const std::function<const char*(const char*)>& environment,
                                                          const platform::UserDefaults* standard);
  // Puts the desktop settings into this process's environment, where the desktop's connection reads
  // them and the processes this program starts (the selection helper, a relaunch) find the same
  // desktop. Call before any other thread reads the environment.
  void exportDesktop() const;
};

// What every mode that reaches the desktop opens first: the standard store and the backend settings.
struct ProgramStores {
  std::shared_ptr<platform::UserDefaults> standard;
  BackendSettings backends;
};
// The standard store and the backend settings (environment first, then that store); the desktop's
// settings are put into the environment for the desktop's connection and this program's children.
// Fails with the status to end with (1: no store, 2: a bad backend setting) and the reason.
std::expected<ProgramStores, std::pair<int, std::string>> openProgramStores();

}  // namespace tamsel::app
