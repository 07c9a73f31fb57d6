#pragma once
// The help section: the four setup-status rows, the answer for text that does not arrive with its
// reconnect button, and the ways out: rerun setup, report a dictation, the online help, the audio
// devices, restart, the diagnostics export, the log file, support and the acknowledgements.
// ExportDiagnosticsRow starts the export and keeps its button disabled ("Exporting…") until the export
// has returned. Main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "app/settings/settings_item.h"
#include "app/settings/settings_window_model.h"
#include "app/settings/views/rows/setup_status_row.h"

class QPushButton;

namespace tamsel::app {

class AppState;

struct HelpSectionServices {
  AppState& appState;
  settings_rows::SetupStatusRow::Services status;
  settings_rows::ReconnectButton::Services reconnect;
  std::function<void()> exportDiagnostics;  // DiagnosticsExport::run over the app state; returns when done
  std::function<void()> openReportWindow;   // the dictation report window
  std::function<void()> restart;            // AppRelaunch::restart
  std::function<void(const std::string& url)> openURL;  // in the desktop's browser (recorded in tests)
  std::function<void(const std::filesystem::path&)> reveal;  // selected in the file manager
  std::string website;         // "https://tamsel.org": its domain is shown, its pages opened
  std::string supportAddress;  // the support e-mail address
  std::optional<std::filesystem::path> logPath;  // the text log
  std::function<void(std::string_view)> log;     // one "APP" line of the text log
};

namespace SettingsItems {
std::vector<SettingsItem> help(const HelpSectionServices& services, SettingsWindowModel& model);
}  // namespace SettingsItems

// "tamsel.org" of "https://tamsel.org/".
std::string websiteDomain(std::string_view website);

namespace settings_rows {

class ExportDiagnosticsRow : public QWidget {
 public:
  explicit ExportDiagnosticsRow(std::function<void()> exportDiagnostics, QWidget* parent = nullptr);
  bool exporting() const { return exporting_; }
  QPushButton& button() const { return *button_; }

 private:
  void refresh();
  std::function<void()> export_;
  QPushButton* button_;
  bool exporting_ = false;
};

}  // namespace settings_rows
}  // namespace tamsel::app
