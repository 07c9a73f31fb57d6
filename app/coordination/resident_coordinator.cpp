// ResidentDictationCoordinator: construction, events, the runtime policy and its observers, the
// target application's termination and the seams the later handling fills in.
#include "app/coordination/resident_coordinator.h"

#include <algorithm>

#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using platform::session::deliverOn;

namespace {

RuntimeStateSources sourcesOf(const ResidentDictationCoordinator::Setup& setup) {
  auto audio = setup.audioEngine;
  auto engine = setup.engine;
  auto* accessibility = &setup.accessibility;
  return RuntimeStateSources{
      .microphoneStatus = setup.microphoneStatus,
      .inputDevices = [audio] { return audio->inputDevices(); },
      .activeInputDeviceUID = [audio] { return audio->activeInputDeviceUID(); },
      .accessibilityTrusted = [accessibility] { return accessibility->isProcessTrusted(); },
      .installedIMEURL = setup.installedIMEURL,
      .imeConnected = setup.imeConnected,
      .activePackID = [engine] { return engine->activePackID(); },
  };
}

}  // namespace

ResidentDictationCoordinator::ResidentDictationCoordinator(Setup setup)
    : setup_(std::move(setup)),
      preferences_(TamselResidentPreferences::load(*setup_.defaults, setup_.deviceCatalog, setup_.canary)),
      volumeDucker_(setup_.outputVolume, setup_.clock),
      runtimeState_(sourcesOf(setup_), setup_.eventSink),
      sessionPresentations_(setup_.eventSink, [this](std::string_view line) { info(line); }),
      frontmost_(setup_.workspace, platform::session::deliverOn(setup_.main.queue())),
      geometry_(setup_.accessibility, setup_.workspace, frontmost_, setup_.clock,
                field::FieldLog{[this](std::string_view line) { text(line); }, setup_.canary}),
      presentationObservation_(setup_.main, setup_.clock, sessionPresentations_, observationReads()) {
  geometry_.setOwnTextView(setup_.ownTextViewGeometry);
  geometry_.setOwnSelection(setup_.ownTextViewSelection);
}

PresentationObservation::Reads ResidentDictationCoordinator::observationReads() {
  return {
      .fieldGeometry = [this](std::optional<std::int32_t> pid) { return geometry_.axReadFieldGeometry(pid); },
      .monospaceGrid = [this](std::optional<std::int32_t> pid) { return geometry_.axMonospaceGrid(pid); },
      .frontmostProcessIdentifier = [this] { return frontmost_.processIdentifier(); },
      .screens = [this] { return PresentationObservation::bottomLeftScreens(setup_.workspace.screens()); },
      .frequencyLevels = [this] { return setup_.audioEngine->frequencyLevels(); },
      .isCommitOnly = [this](const std::optional<std::string>& bundleID) {
        return setup_.sessionServices.isCommitOnly && setup_.sessionServices.isCommitOnly(bundleID);
      },
      .liveText = [this](const platform::Uuid& id) {
        const auto found = liveTextBySession_.find(id);
        return found == liveTextBySession_.end() ? std::string() : found->second;
      },
      .text = [this](std::string_view line) { text(line); },
      .info = [this](std::string_view line) { info(line); },
      .retire = [this](platform::async::Task<void> task) { retire(std::move(task)); },
  };
}

std::shared_ptr<ResidentDictationCoordinator> ResidentDictationCoordinator::make(Setup setup) {
  std::shared_ptr<ResidentDictationCoordinator> coordinator(new ResidentDictationCoordinator(std::move(setup)));
  auto [completions, continuation] = platform::async::AsyncStream<platform::Uuid>::make();
  coordinator->completionContinuation_.emplace(std::move(continuation));
  if (coordinator->setup_.hotkeyMonitor) coordinator->setup_.hotkeyMonitor->setHandler(coordinator);
  coordinator->completionTask_ = platform::async::spawn(
      coordinator->setup_.main.executor(),
      [weak = Weak(coordinator), completions = std::move(completions)]() mutable -> Async<void> {
        while (auto id = co_await completions.next()) {
          if (auto self = weak.lock()) self->handleCompletion(*id);
        }
      });
  return coordinator;
}

void ResidentDictationCoordinator::emit(TamselResidentCoordinatorEvent::Value event) const {
  setup_.eventSink(TamselResidentCoordinatorEvent{std::move(event)});
}

void ResidentDictationCoordinator::setListening(bool on) {
  listening_ = on;
  (void)setup_.defaults->set(on, listeningKey);
}

bool ResidentDictationCoordinator::hasEligibleInputDevice() const {
  return preferences_.hasEligibleInputDevice(setup_.audioEngine->inputDevices());
}

std::size_t ResidentDictationCoordinator::trackedTaskCount() const {
  return (runtimeObservationTask_ ? 1 : 0) + (pendingTimer_ ? 1 : 0) + (maximumDurationTask_ ? 1 : 0) + (inputLevelTimer_ ? 1 : 0) + (inputCheckTask_ ? 1 : 0) +
         sessionStartupTasks_.size() + sessionEndTasks_.size() + auxiliaryTasks_.size() + transcriptTasks_.size() +
         presentationObservation_.taskCount();
}

bool ResidentDictationCoordinator::observing() const {
  return !workspaceObservers_.empty() || audioDeviceListener_ || defaultsObserver_;
}

// Runtime policy and state.

void ResidentDictationCoordinator::refreshRuntimePolicy(std::string_view reason) {
  const TamselResidentPreferences old = preferences_;
  preferences_ = TamselResidentPreferences::load(*setup_.defaults, setup_.deviceCatalog, setup_.canary);
  if (preferences_ != old) {
    const std::string language = preferences_.selectedLanguages.size() == 1 ? preferences_.selectedLanguages[0] : "auto";
    info("Applied resident preferences reason=" + std::string(reason) + " language=" + language +
         " recordDictations=" + (preferences_.recordDictations ? "true" : "false"));
    if (hotkeyState_.which() != HotkeyState<SessionRef>::Case::idle &&
        preferences_.lowerVolumeDuringDictation != old.lowerVolumeDuringDictation) {
      if (preferences_.lowerVolumeDuringDictation) {
        volumeDucker_.begin(preferences_, 0);
      } else {
        volumeDucker_.end(preferences_);
      }
    }
  }
  refreshDevicePolicy(reason);
  if (setup_.hotkeyMonitor && setup_.accessibility.isProcessTrusted()) setup_.hotkeyMonitor->start();
}

Async<TamselResidentRuntimeState> ResidentDictationCoordinator::publishRuntimeState(bool force) {
  co_return co_await runtimeState_.publish(force);
}

// Observers.

void ResidentDictationCoordinator::installWorkspaceObservers() {
  if (!workspaceObservers_.empty()) return;
  namespace names = platform::accessibility::WorkspaceNotifications;
  workspaceObservers_.push_back(setup_.workspace.notificationCenter().addObserver(
      std::string(names::didTerminateApplication), deliverOn(setup_.main.queue()),
      [weak = weak_from_this(), main = &setup_.main](const platform::session::Notification& notice) {
        std::optional<std::int32_t> pid;
        if (auto found = notice.userInfo.find(std::string(names::applicationKey)); found != notice.userInfo.end()) {
          try {
            pid = std::stoi(found->second);
          } catch (...) {
          }
        }
        platform::async::spawn(main->executor(), [weak, pid]() -> Async<void> {
          if (auto self = weak.lock()) self->handleTargetApplicationTermination(pid);
          co_return;
        });
      }));
}

void ResidentDictationCoordinator::removeWorkspaceObservers() {
  for (const auto& token : workspaceObservers_) setup_.workspace.notificationCenter().removeObserver(token);
  workspaceObservers_.clear();
}

void ResidentDictationCoordinator::installRuntimeListeners() {
  if (audioDeviceListener_) return;
  (void)setup_.deviceCatalog.snapshot();
  auto refreshOnMain = [weak = weak_from_this(), main = &setup_.main](std::string reason) {
    platform::async::spawn(main->executor(), [weak, reason]() -> Async<void> {
      auto self = weak.lock();
      if (!self) co_return;
      self->refreshRuntimePolicy(reason);
      co_await self->publishRuntimeState(false);
    });
  };
  audioDeviceListener_ = setup_.notifications.addObserver(
      std::string(devicesChangedNotification), deliverOn(setup_.main.queue()),
      [refreshOnMain](const platform::session::Notification&) { refreshOnMain("audio-devices"); });
  defaultsObserver_.emplace(setup_.defaults->addObserver(setup_.main.executor(), [refreshOnMain] { refreshOnMain("defaults"); }));
}

void ResidentDictationCoordinator::removeRuntimeListeners() {
  if (audioDeviceListener_) setup_.notifications.removeObserver(*std::exchange(audioDeviceListener_, std::nullopt));
  defaultsObserver_.reset();
}

void ResidentDictationCoordinator::applicationDidBecomeActive() {
  if (!audioDeviceListener_) return;  // listens only between start and stop
  platform::async::spawn(setup_.main.executor(), [weak = weak_from_this()]() -> Async<void> {
    auto self = weak.lock();
    if (!self) co_return;
    self->refreshRuntimePolicy("app-active");
    co_await self->publishRuntimeState(false);
  });
}

void ResidentDictationCoordinator::handleTargetApplicationTermination(std::optional<std::int32_t> processIdentifier) {
  if (!processIdentifier || !targetApp_ || !targetApp_->pid || *targetApp_->pid != *processIdentifier) return;
  if (hotkeyState_.which() == HotkeyState<SessionRef>::Case::idle) return;
  info("Cancelling dictation because its target application terminated");
  const SessionRef session = *hotkeyState_.session();
  beginTerminating(session, false);
  scheduleEnd(session, SessionEndAction::cancelAbandoningRoute());
}


}  // namespace tamsel::app::coordination
