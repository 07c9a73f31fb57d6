#pragma once
// The start-up, privacy, storage, hub and updates sections' items. Each builder returns its items in
// order; the rows are mostly other files' (launch at login, appearance and automatic updates: the
// start-up rows; memory: MemoryRow; disk: DiskRow), placed here. The hub's device list is the link
// service's own view, plugged in through `linkView`. Main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings_item.h"
#include "app/settings/views/rows/disk_row.h"
#include "app/settings/views/rows/memory_row.h"
#include "app/settings/views/rows/startup_rows.h"
#include "platform/session/software_updater.h"

namespace tamsel::app {

class AppState;

struct SystemSectionServices {
  AppState& appState;
  bool canary = false;
  std::function<void(const std::string& url)> openURL;  // in the desktop's browser (recorded in tests)
  std::string website;                                   // "https://tamsel.org": the privacy policy is "/privacy/"
  std::function<void(const std::filesystem::path&)> reveal;  // selected in the file manager
  // startup
  settings_rows::LaunchAtLogin& launch;
  settings_rows::AppearanceRow::Services appearance;
  // privacy: "Record dictations" in canary builds (the recordings pane); none: the plain switch line
  std::function<QWidget*(QWidget* parent)> recordingsRow;
  // storage
  settings_rows::MemoryRow::Services memory;
  settings_rows::DiskRow::Services disk;
  std::filesystem::path packsRoot;
  std::filesystem::path home;  // shown as "~" in the packs folder's path
  // hub: the paired devices' view over the link service; none: a line saying the link is not running
  std::function<QWidget*(QWidget* parent)> linkView;
  // updates
  platform::session::SoftwareUpdater& updater;
  std::optional<std::string> version;  // the bundle's short version and build; "?" when missing
  std::optional<std::string> build;
};

namespace SettingsItems {
std::vector<SettingsItem> startup(const SystemSectionServices& services);
std::vector<SettingsItem> privacy(const SystemSectionServices& services);
std::vector<SettingsItem> storage(const SystemSectionServices& services);
// Empty outside canary builds.
std::vector<SettingsItem> hub(const SystemSectionServices& services);
std::vector<SettingsItem> updates(const SystemSectionServices& services);
}  // namespace SettingsItems

// `path` with every occurrence of `home` replaced by "~" (an empty home leaves it alone).
std::string abbreviatedPath(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace tamsel::app
