#pragma once
// The settings window as the program builds it: the window's view over the sections that have
// landed (audio with its views, languages, the vocabulary page, dictation), the process's clip
// player and vocabulary document, and the navigator. The pages opener calls the builder once per
// window it makes. Header free of Qt.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/installation/tamsel_input_setup_result.h"
#include "app/onboarding/app_relaunch.h"
#include "app/settings/model_downloads.h"
#include "app/settings/settings_navigator.h"
#include "app/settings/synced_settings.h"
#include "app/settings/views/rows/mod_row.h"
#include "app/state/pages_opener.h"
#include "engine/adapter/pack_activity.h"
#include "platform/async/main_queue.h"
#include "platform/os/clock.h"
#include "platform/async/async.h"
#include "platform/session/login_item.h"
#include "platform/session/notification_center.h"
#include "platform/session/software_updater.h"

class QWidget;

namespace tamsel::engine::vocabulary {
class DictationVocabulary;
}
namespace tamsel::engine::adapter {
class QwenEngine;
class STTEngine;
}
namespace tamsel::platform {
class AudioOutput;
class UserDefaults;
}  // namespace tamsel::platform
namespace tamsel::app {
class AppState;
namespace capture {
class AudioEngine;
class DeviceCatalog;
class SoundEffects;
}  // namespace capture
namespace vocabulary {
class VocabularyVoice;
}
namespace corrections {
class TaughtWordFile;
}
}  // namespace tamsel::app

namespace tamsel::app {

// What the start-up, storage, help and developer sections act through; each missing one leaves its
// rows showing and its actions doing nothing.
struct SettingsWindowServices {
  platform::session::LoginItem* loginItem = nullptr;
  AppRelaunch* relaunch = nullptr;
  platform::UserDefaults* standard = nullptr;  // the appearance switches
  platform::session::NotificationCenter* center = nullptr;
  std::function<void()> openReportWindow;
  std::function<platform::async::Async<bridge::installation::TamselInputSetupResult>(bool allowForce)> ensureIMERegistered;
  // The diagnostics summary's version, build, input-method setup (also the Help section's input-method
  // row) and report.
  std::optional<std::string> version, build;
  std::function<std::optional<bridge::installation::TamselInputSetupResult>()> lastSetupResult;
  std::function<std::string()> inputMethodReport;
  std::filesystem::path recordings;       // the kept dictation recordings
  std::function<void()> clearRecordings;  // DictationRecorder::clear
  std::function<int()> countRecordings;   // DictationRecorder::count
  std::function<void()> deleteAllRecordings;  // DictationRecorder::deleteAll
  // The link service's paired-devices view, shown in the hub section.
  std::function<QWidget*(QWidget* parent)> linkView;
};

struct SettingsWindowSetup {
  platform::MainQueue& main;
  platform::Clock& clock;
  std::function<void(std::string_view)> textLog;
  SettingsNavigator& navigator;
  PagesOpener& pages;
  // The vocabulary page's document and take store; none without a data folder or container (the
  // window then has no vocabulary section to own and shows why).
  engine::vocabulary::DictationVocabulary* words = nullptr;
  const vocabulary::VocabularyVoice* voice = nullptr;
  std::shared_ptr<platform::UserDefaults> appGroup;
  std::function<std::shared_ptr<SyncedSettings>()> synced;
  platform::AudioOutput& output;
  capture::SoundEffects& effects;
  const capture::DeviceCatalog& catalog;
  // Dictation's capture engine and the speech engine as the runtime has them (none before it made
  // them): the vocabulary page's sheets record on the one and hear their takes with the other.
  std::function<std::shared_ptr<capture::AudioEngine>()> audioEngine;
  std::function<engine::adapter::QwenEngine*()> speechEngine;
  // The developer sheet's corrections page: the taught words and the service its enrollment hears
  // through (the application's, outliving every window).
  corrections::TaughtWordFile& taughtWords;
  engine::adapter::STTEngine& transcription;
  // The bundled data folder (its "Acknowledgements.txt").
  std::filesystem::path shareFolder;
  bool canary = false;
  // Shows a pack activity where the runtime's show (the settings' model downloads while they run).
  std::function<void(std::optional<engine::adapter::PackActivity>)> reportPackActivity = [](auto) {};
  // Drawn off screen by the snapshot hook: appearing leaves the audio flag and the focus alone.
  bool snapshot = false;
  SettingsWindowServices services{};
};

std::function<QWidget*(AppState&, platform::session::SoftwareUpdater&)> settingsWindowBuilder(SettingsWindowSetup setup);
// The models of the model hub (those of Settings → Pack and mods and of the setup's first download), the process's one,
// made at the first call; each fetch reads the hub settings ("Model hub", "Access token") afresh. A
// download or a folder begun arms the model-ready notice; `reportActivity` shows their activity where
// the runtime's shows.
ModelDownloads& modelDownloads(platform::MainQueue& main, AppState& state,
                               const std::function<void(std::optional<engine::adapter::PackActivity>)>& reportActivity);
// The vocabulary page's word edit sheet drawn alone, for the snapshot hook's word image.
struct WordSnapshotRequest {
  std::string word;
  std::optional<std::filesystem::path> take;
  bool confirmRemove = false;
};
std::function<QWidget*(AppState&, const WordSnapshotRequest&)> wordSnapshotBuilder(SettingsWindowSetup setup);
// The model section's mod row services: the engine's mods folder and loaded pack, the signed registry
// over the process's own client, the choice kept in the app-group suite. The snapshot hook's mods
// menu reads the same.
settings_rows::ModRow::Services modRowServices(platform::MainQueue& main, std::function<void(std::string_view)> textLog);

}  // namespace tamsel::app
