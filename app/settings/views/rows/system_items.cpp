#include "app/settings/views/rows/system_items.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/action_button.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"

namespace tamsel::app {
namespace {

using views::actionButton;
using Section = SettingsSectionID;
using views::SettingLine;

constexpr const char* voiceShort =
    "Speech is recognized on this computer by Tamsel's own model. Audio from your microphone is never uploaded.";
constexpr const char* voiceCanary =
    "Speech is recognized on this computer by Tamsel's own model. Audio from your microphone is never uploaded. "
    "Dictation from a paired phone travels to this computer encrypted, directly or through a relay that cannot read it, "
    "and is recognized here.";

}  // namespace

std::string abbreviatedPath(const std::filesystem::path& path, const std::filesystem::path& home) {
  std::string text = path.string();
  const std::string from = home.string();
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) text.replace(at, from.size(), "~");
  return text;
}

std::vector<SettingsItem> SettingsItems::startup(const SystemSectionServices& s) {
  auto& launch = s.launch;
  const auto appearance = s.appearance;
  return {
      SettingsItem("startup.login", Section::startup, "Launch Tamsel at login", std::nullopt, {"start", "boot", "open at login"},
                   std::nullopt, {},
                   [&launch](QWidget* parent) -> QWidget* { return new settings_rows::LaunchAtLoginRow(launch, parent); }),
      SettingsItem("startup.menubar", Section::startup, "Show Tamsel in the tray", std::nullopt,
                   {"status item", "icon", "menu bar", "system tray"}, std::nullopt, {},
                   [appearance](QWidget* parent) -> QWidget* { return new settings_rows::AppearanceRow(appearance, parent); }),
  };
}

std::vector<SettingsItem> SettingsItems::privacy(const SystemSectionServices& s) {
  const std::string title = "Your voice stays on this computer";
  const std::string body = s.canary ? voiceCanary : voiceShort;
  const auto openPolicy = [open = s.openURL, url = s.website + "/privacy/"] {
    if (open) open(url);
  };
  std::vector<SettingsItem> items = {
      SettingsItem("privacy.voice", Section::privacy, title, std::nullopt, {"upload", "cloud", "audio"}, body, {},
                   [title, body](QWidget* parent) -> QWidget* { return new views::SettingAnswer(title, body, nullptr, parent); })
          .onlyInSearch(),
      SettingsItem("privacy.network", Section::privacy, "No analytics, no tracking", std::nullopt,
                   {"internet", "analytics", "tracking", "telemetry", "hosts", "server", "privacy policy", "network"},
                   std::nullopt, openPolicy,
                   [openPolicy](QWidget* parent) -> QWidget* {
                     return new SettingLine({.icon = "hand.raised", .title = "No analytics, no tracking"},
                                            actionButton("Privacy Policy", "privacyPolicy", openPolicy), parent);
                   }),
  };
  if (s.canary) {
    auto& state = s.appState;
    items.push_back(SettingsItem("privacy.recordings", Section::privacy, "Record dictations", std::nullopt,
                                 {"recordings", "audio files", "diagnostic", "red dot"}, std::nullopt,
                                 [&state] { state.setRecordDictations(!state.recordDictations()); },
                                 [&state, row = s.recordingsRow](QWidget* parent) -> QWidget* {
                                   if (row) return row(parent);
                                   auto* toggle = new QCheckBox;
                                   toggle->setObjectName("recordDictations");
                                   toggle->setChecked(state.recordDictations());
                                   QObject::connect(toggle, &QCheckBox::toggled, toggle,
                                                    [&state](bool on) { state.setRecordDictations(on); });
                                   return new SettingLine({.icon = "record.circle", .title = "Record dictations"}, toggle, parent);
                                 }));
  }
  return items;
}

std::vector<SettingsItem> SettingsItems::storage(const SystemSectionServices& s) {
  const std::string folder = abbreviatedPath(s.packsRoot, s.home);
  return {
      SettingsItem("storage.memory", Section::storage, "Memory in use", std::nullopt, {"ram", "footprint", "memory"}, std::nullopt,
                   {}, [memory = s.memory](QWidget* parent) -> QWidget* { return new settings_rows::MemoryRow(memory, parent); }),
      SettingsItem("storage.disk", Section::storage, "On disk", std::nullopt, {"size", "space", "gigabytes", "recordings", "log"},
                   std::nullopt, {}, [disk = s.disk](QWidget* parent) -> QWidget* { return new settings_rows::DiskRow(disk, parent); }),
      SettingsItem("storage.folder", Section::storage, "Where the pack is stored", std::nullopt, {"files", "folder", "path", "model"},
                   std::nullopt, {},
                   [folder, reveal = s.reveal, root = s.packsRoot](QWidget* parent) -> QWidget* {
                     return new SettingLine({.icon = "folder", .title = "Where the pack is stored", .detail = folder},
                                            actionButton("Show in Files", "showPacks", [reveal, root] {
                                              if (reveal) reveal(root);
                                            }),
                                            parent);
                   }),
  };
}

std::vector<SettingsItem> SettingsItems::hub(const SystemSectionServices& s) {
  // The paired devices are a canary build's only.
  if (!s.canary) return {};
  return {SettingsItem(
      "hub.devices", Section::hub, "Phones and tablets",
      "Your phones and tablets dictate anywhere with the Tamsel keyboard, recognized on this computer.",
      {"phone", "tablet", "iphone", "ipad", "pair", "keyboard", "devices"}, std::nullopt, {}, [linkView = s.linkView](QWidget* parent) -> QWidget* {
        auto* stack = new QWidget(parent);
        stack->setObjectName("hub.devices");
        auto* layout = new QVBoxLayout(stack);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        layout->addWidget(new SettingLine({.icon = "iphone", .title = "Phones and tablets"}));
        // The link service's own view of its paired devices plugs in here.
        QWidget* devices = linkView ? linkView(stack)
                                    : new SettingLine({.icon = std::nullopt, .title = "The link service is not running."});
        devices->setObjectName(devices->objectName().isEmpty() ? QStringLiteral("linkView") : devices->objectName());
        devices->setContentsMargins(37, 0, 0, 0);
        layout->addWidget(devices);
        return stack;
      })};
}

std::vector<SettingsItem> SettingsItems::updates(const SystemSectionServices& s) {
  const std::string title = "Tamsel " + s.version.value_or("?");
  const std::string detail = "Build " + s.build.value_or("?");
  auto& updater = s.updater;
  const auto check = [&updater] { (void)updater.checkForUpdates(); };
  return {
      SettingsItem("updates.version", Section::updates, title, detail, {"version", "check for updates", "about"}, std::nullopt,
                   check,
                   [title, detail, check, &updater](QWidget* parent) -> QWidget* {
                     auto* checking = actionButton("Check for Updates\u2026", "checkForUpdates", check);
                     // Enabled exactly while the updater can check; the system's packages bring updates otherwise.
                     const auto token = updater.observeCanCheckForUpdates([checking](bool can) { checking->setEnabled(can); });
                     QObject::connect(checking, &QObject::destroyed, [&updater, token] { updater.removeCanCheckObserver(token); });
                     return new SettingLine({.icon = "arrow.down.circle", .title = title, .detail = detail}, checking, parent);
                   }),
      SettingsItem("updates.auto", Section::updates, "Check for updates automatically", std::nullopt, {"automatic", "daily"},
                   std::nullopt,
                   [&updater] { updater.setAutomaticallyChecksForUpdates(!updater.automaticallyChecksForUpdates()); },
                   [&updater](QWidget* parent) -> QWidget* { return new settings_rows::AutoUpdateRow(updater, parent); }),
  };
}

}  // namespace tamsel::app
