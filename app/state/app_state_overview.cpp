// The dictation keys' editing, input monitoring, the permission requests, the dictating flag and
// the usage statistics of the overview.
#include <algorithm>

#include "app/state/app_state.h"
#include "platform/async/task.h"

namespace tamsel::app {

void AppState::addDictationKey(common::DictationKey key) {
  if (std::ranges::find(dictationKeys_, key) != dictationKeys_.end()) return;
  auto keys = dictationKeys_;
  keys.push_back(key);
  setDictationKeys(std::move(keys));
}

void AppState::removeDictationKey(common::DictationKey key) {
  if (dictationKeys_.size() < 2) return;
  auto keys = dictationKeys_;
  std::erase(keys, key);
  setDictationKeys(std::move(keys));
}

bool AppState::serviceIsDictating() const {
  using Kind = DictationSessionState::Kind;
  return std::ranges::any_of(serviceSessions_, [](const DictationSession& session) {
    return session.state.kind == Kind::starting || session.state.kind == Kind::listening ||
           session.state.kind == Kind::finalizing;
  });
}

void AppState::syncInputMonitoring() {
  bool wanted = true;
  if (menuBarPanelOpen_ || audioSettingsOpen_ || voiceRecordingOpen_) {
    if (inputMonitoringSent_) return;
    inputMonitoringSent_ = true;
  } else {
    wanted = overviewMeterShown_;
    if (wanted == inputMonitoringSent_) return;
    inputMonitoringSent_ = wanted;
    if (!wanted) {
      inputLevel_.reset();
      setHearYourself(false);
    }
  }
  std::weak_ptr<AppState> weak = weak_from_this();
  platform::async::spawn(main_.executor(), [weak, runtime = runtime_, wanted]() -> platform::async::Async<void> {
    auto sent = co_await runtime->setInputMonitoring(wanted);
    if (sent) co_return;
    if (auto self = weak.lock())
      self->textLog(std::string("AUDIO: input monitoring ") + (wanted ? "true" : "false") +
                    " failed: " + sent.error().description());
  });
}

namespace {

// A free coroutine, so that its frame holds copies and never the state itself.
platform::async::Async<void> requestPermission(std::shared_ptr<RuntimeFacade> runtime, std::weak_ptr<AppState> weak,
                                               platform::async::Async<RuntimeFacade::CommandResult> (RuntimeFacade::*request)(),
                                               std::function<void(std::weak_ptr<AppState>, std::string)> failed) {
  auto asked = co_await ((*runtime).*request)();
  if (!asked) failed(std::move(weak), asked.error().description());
}

}  // namespace

platform::async::Async<void> AppState::requestMicrophonePermissionFromService() {
  return requestPermission(runtime_, weak_from_this(), &RuntimeFacade::requestMicrophonePermission,
                           [](std::weak_ptr<AppState> weak, std::string error) {
                             if (auto self = weak.lock()) self->textLog("SERVICE: microphone permission request failed: " + error);
                           });
}

platform::async::Async<void> AppState::requestAccessibilityPermissionFromService() {
  return requestPermission(runtime_, weak_from_this(), &RuntimeFacade::requestAccessibilityPermission,
                           [](std::weak_ptr<AppState> weak, std::string error) {
                             if (auto self = weak.lock())
                               self->textLog("SERVICE: accessibility permission request failed: " + error);
                           });
}

DictationReports::About AppState::reportAbout() const {
  DictationReports::About about;
  about.appVersion = bundle_->value("CFBundleShortVersionString").value_or("?");
  about.appBuild = bundle_->value("CFBundleVersion").value_or("?");
  about.languages = selectedLanguages_;
  std::optional<std::string> fingerprint = keychain_ ? keychain_->get(fingerprintAccount) : std::nullopt;
  if (!fingerprint) {
    fingerprint = platform::Uuid::random().uuidString();
    // A fingerprint that cannot be stored serves this report only; the next one makes another.
    if (keychain_) (void)keychain_->set(*fingerprint, fingerprintAccount);
  }
  about.installID = DictationReports::installID(*fingerprint);
  return about;
}

void AppState::installOverviewObservers() {
  if (!usageStatsFile_) return;
  std::weak_ptr<AppState> weak = weak_from_this();
  usageStatsObserver_ = notifications_.addObserver(
      std::string(UsageStats::changed), platform::session::deliverOn(main_.queue()),
      [weak, file = usageStatsFile_](const platform::session::Notification&) {
        // The file's own reader takes the lock and gives a fresh record for an unreadable file.
        if (auto self = weak.lock()) self->setUsageStats(file->read());
      });
}

}  // namespace tamsel::app
