#pragma once
// SettingsWindowModel: the settings window's own state: the sheet presented over it (the audio
// devices report, a developer page or the acknowledgements) and whether the developer section is
// listed. The help and developer sections' rows write `sheet`; the window presents it. Observable:
// listeners hear every assignment that changes a field. Main thread only; no Qt.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/listeners.h"
#include "platform/async/executor.h"

namespace tamsel::app {

enum class DeveloperPage { corrections, transcription, advanced, troubleshooting };
inline constexpr DeveloperPage allDeveloperPages[] = {DeveloperPage::corrections, DeveloperPage::transcription,
                                                      DeveloperPage::advanced, DeveloperPage::troubleshooting};
std::string_view name(DeveloperPage page);
// The page's row and window title: its raw value capitalised ("Corrections").
std::string developerPageTitle(DeveloperPage page);
// Exactly a page's raw value ("advanced"), else none.
std::optional<DeveloperPage> parseDeveloperPage(std::string_view text);

struct SettingsSheet {
  enum class Kind { audioDevices, developer, acknowledgements };
  Kind kind = Kind::acknowledgements;
  std::optional<std::string> report;  // audioDevices: none while the report is being made
  DeveloperPage page = DeveloperPage::corrections;  // developer only

  static SettingsSheet audioDevices(std::optional<std::string> report = std::nullopt) {
    return {.kind = Kind::audioDevices, .report = std::move(report)};
  }
  static SettingsSheet developer(DeveloperPage page) { return {.kind = Kind::developer, .report = {}, .page = page}; }
  static SettingsSheet acknowledgements() { return {.kind = Kind::acknowledgements, .report = {}}; }

  // "audioDevices", "developer.<page>" or "acknowledgements": a change that keeps the id updates the
  // presented sheet in place, a new id replaces it.
  std::string id() const;
  bool operator==(const SettingsSheet&) const = default;
};

class SettingsWindowModel {
 public:
  struct Environment {
    platform::async::Executor main;
    platform::async::Executor background;  // where the device report is made
    std::function<std::string()> deviceReport;
    bool canary = false;
  };

  explicit SettingsWindowModel(Environment environment);
  ~SettingsWindowModel();
  SettingsWindowModel(const SettingsWindowModel&) = delete;
  SettingsWindowModel& operator=(const SettingsWindowModel&) = delete;

  const std::optional<SettingsSheet>& sheet() const { return sheet_; }
  void setSheet(std::optional<SettingsSheet> sheet);
  bool showDeveloper() const { return showDeveloper_; }
  void setShowDeveloper(bool shown);

  // Opens the audio-devices sheet at once and fills it when the report made in the background
  // arrives, if the sheet still waits for it (closed, replaced or filled: the report is dropped).
  void showAudioDevices();

  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t token) { listeners_.remove(token); }

 private:
  void notify();

  Environment environment_;
  std::optional<SettingsSheet> sheet_;
  bool showDeveloper_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::Listeners<> listeners_;
};

}  // namespace tamsel::app
