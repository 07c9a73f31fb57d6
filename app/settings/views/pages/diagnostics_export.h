#pragma once
// DiagnosticsExport: what support needs to understand a user's machine and setup, in two forms.
// - run(): a zip archive the user saves where they choose: one folder "Tamsel Diagnostics <date>"
//   holding the text log (and its rotated copy), "summary.txt", "audio-devices.txt" and
//   "settings.plist" (the app-group suite as an XML property list). The folder is staged inside a
//   private 0700 folder (never the shared temporary folder), zipped beside the destination and renamed
//   onto it, then revealed in the file manager. Every outcome after a chosen location is logged;
//   a cancelled save panel has no effect at all. It runs on the main thread and returns when the
//   archive is written (the calling row keeps its button disabled meanwhile).
// - setupReport(): the summary, the input method's report, the installer's lines naming the package
//   (the last 8) and the log's input-method and setup lines (the last 60), for the clipboard.
// Neither fails outward: what cannot be read is written "?" or replaced by a note.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/views/pages/machine_facts.h"
#include "platform/defaults/defaults_value.h"

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::settings_pages {

class DiagnosticsExport {
 public:
  static constexpr std::string_view folderPrefix = "Tamsel Diagnostics ";

  struct Sources {
    std::optional<std::string> version;  // short version and build number; "?" when missing
    std::optional<std::string> build;
    std::function<MachineFacts()> machine;
    // The one-line summary of this run's last input-method setup; none when there was none.
    std::function<std::optional<std::string>()> lastSetupResult;
    std::function<std::string()> inputMethodReport;
    std::filesystem::path installerLog = "/var/log/dpkg.log";
    std::string package = "tamsel";             // installer lines naming it (as "tamsel" or "tamsel:<arch>")
    std::optional<std::filesystem::path> log;   // the text log; "<log>.1" is its rotated copy
  };

  struct Export {
    Sources sources;
    std::function<std::string()> audioDevices;           // AudioDiagnostics::dumpAllDevices
    std::function<platform::DefaultsDictionary()> settings;  // the app-group suite; empty when unopenable
    // The save panel, given the proposed file name: the chosen path, none when cancelled.
    std::function<std::optional<std::filesystem::path>(const std::string& proposedName)> choose;
    std::function<void(const std::filesystem::path&)> reveal;  // the archive selected in the file manager
    std::function<void(std::string_view)> log;                 // one "APP" line of the text log
    // The private folder the staging folder is made in; none fails the export.
    std::function<std::optional<std::filesystem::path>()> stagingRoot;
    std::function<platform::Date()> now;
  };

  static std::string summary(const AppState& state, const Sources& sources);
  static std::string setupReport(const AppState& state, const Sources& sources);
  static void run(const AppState& state, const Export& environment);

  // "2025-03-14": the day of `when` in UTC.
  static std::string stamp(platform::Date when);
  // "$XDG_RUNTIME_DIR/tamsel/diagnostics", made 0700 and checked to be this user's own folder (not a
  // link, nothing for others); none without a runtime folder or when it fails a check.
  static std::optional<std::filesystem::path> privateStagingRoot();
  // The suite as an XML property list (dates as <date>, bytes as <data>).
  static std::string propertyList(const platform::DefaultsDictionary& values);
};

}  // namespace tamsel::app::settings_pages
