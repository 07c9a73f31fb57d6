// ResidentDictationCoordinator: the device and pack commands, the managed (user-interface) start and
// the live-dictation marker that follows the live sessions.
#include <future>
#include <system_error>

#include "app/coordination/resident_coordinator.h"
#include "app/capture/audio_device_preferences.h"
#include "app/runtime_records/resident_coordinator_error.h"
#include "common/tamsel_identity.h"
#include "platform/async/continuation.h"
#include "platform/base/file.h"
#include "platform/os/app_group.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using Case = HotkeyState<std::shared_ptr<Session>>::Case;

bool ResidentDictationCoordinator::dictating() const {
  return hotkeyState_.which() != Case::idle || finalizingSession_ || !conversePredecessors_.empty();
}

bool ResidentDictationCoordinator::busy() const {
  return dictating() || !sessionStartupTasks_.empty() || !sessionEndTasks_.empty();
}

Async<ResidentDictationCoordinator::CommandResult> ResidentDictationCoordinator::selectAudioDevice(std::optional<std::string> uid) {
  co_await setup_.main.enter();
  auto self = shared_from_this();
  // From the busy test to the ticket nothing suspends, so no dictation starts in between.
  if (busy()) co_return std::unexpected(TamselResidentCoordinatorError::sessionActive().description());
  if (uid) {
    const auto devices = setup_.audioEngine->inputDevices();
    if (std::none_of(devices.begin(), devices.end(), [&](const auto& device) { return device.uid == *uid; }))
      co_return std::unexpected(TamselResidentCoordinatorError::audioDeviceUnavailable(*uid).description());
  }
  TamselResidentPreferences::selectDevice(uid, *setup_.defaults);
  preferences_ = TamselResidentPreferences::load(*setup_.defaults, setup_.deviceCatalog, setup_.canary);
  const auto channel = capture::AudioDevicePreferences::inputChannel(uid, *setup_.defaults, setup_.deviceCatalog);
  const int ticket = setup_.audioEngine->directWarmUps();
  auto engine = setup_.audioEngine;
  co_await platform::async::withCheckedContinuation<void>([&](platform::async::CheckedContinuation<void> done) {
    auto shared = std::make_shared<platform::async::CheckedContinuation<void>>(std::move(done));
    engine->applyPolicy(capture::AudioEngine::DeviceChoice{uid, channel, true}, std::nullopt, ticket,
                        [shared] { shared->resume(); });
  });
  co_return co_await runtimeState_.publish(true);
}

Async<ResidentDictationCoordinator::CommandResult> ResidentDictationCoordinator::setActivePack(std::optional<std::string> id) {
  co_await setup_.main.enter();
  auto self = shared_from_this();
  if (busy()) co_return std::unexpected(TamselResidentCoordinatorError::sessionActive().description());
  auto engine = setup_.engine;
  const auto set = co_await engine->setActivePack(std::move(id));
  if (!set) co_return std::unexpected(set.error());
  co_return co_await runtimeState_.publish(true);
}

Async<ResidentDictationCoordinator::CommandResult> ResidentDictationCoordinator::switchPack() {
  co_await setup_.main.enter();
  auto self = shared_from_this();
  auto engine = setup_.engine;
  if (!modelReady_) {
    PackOperation operation = [engine] { return engine->switchToChosenPack(); };
    auto reconfiguring = reconfigureModel(std::move(operation));
    co_return co_await reconfiguring;
  }
  const auto switched = co_await engine->switchToChosenPack();
  if (switched) {
    emit(TamselResidentCoordinatorEvent::ModelReady{switched->value_or(std::string(defaultPackID))});
    co_return co_await runtimeState_.publish(true);
  }
  if (!(co_await engine->activePackID())) {
    modelReady_ = false;
    emit(TamselResidentCoordinatorEvent::ModelFailed{switched.error()});
  }
  co_await runtimeState_.publish(true);
  co_return std::unexpected(switched.error());
}

Async<ResidentDictationCoordinator::CommandResult> ResidentDictationCoordinator::reconfigureModel(PackOperation operation) {
  auto engine = setup_.engine;
  const auto previous = co_await engine->activePackID();
  modelReady_ = false;
  emit(TamselResidentCoordinatorEvent::ModelLoading{});
  const auto result = co_await operation();
  if (result) {
    modelReady_ = true;
    emit(TamselResidentCoordinatorEvent::ModelReady{result->value_or(std::string(defaultPackID))});
    co_return co_await runtimeState_.publish(true);
  }
  // Ready only while some pack is loaded now: a failed load that left none loaded is not ready,
  // whichever pack was active before it.
  if (const auto active = co_await engine->activePackID()) {
    modelReady_ = true;
    emit(TamselResidentCoordinatorEvent::ModelReady{*active});
  } else {
    if (previous) info("Pack reload failed; previous pack " + *previous + " is no longer loaded");
    emit(TamselResidentCoordinatorEvent::ModelFailed{result.error()});
  }
  co_await runtimeState_.publish(true);
  co_return std::unexpected(result.error());
}

std::optional<TamselManagedSessionStart> ResidentDictationCoordinator::startManagedDictation() {
  if (hotkeyState_.which() != Case::idle || finalizingSession_ || !conversePredecessors_.empty() || !modelReady_ ||
      !hasEligibleInputDevice() || isStopping_)
    return std::nullopt;
  const TargetApp target = frontmostTarget();
  return startHandsFree(target, makeSession(target, capture::CaptureOrigin{capture::CaptureOrigin::Microphone{}}));
}

TamselManagedSessionStart ResidentDictationCoordinator::startHandsFree(const TargetApp& target, const SessionRef& session) {
  targetApp_ = target;
  hotkeyState_ = HotkeyState<SessionRef>::locked(session);
  const double cueLength = preferences_.soundEffectsEnabled ? setup_.cues.recordingStarted() : 0.0;
  volumeDucker_.begin(preferences_, std::min(cueLength, 0.3));
  restartMaximumDuration(session);
  // The field is read as at the key's press: off the main actor, and a password field refuses.
  return launch(session, nullptr, true);
}

void ResidentDictationCoordinator::setLiveSessionIDs(std::set<platform::Uuid> ids) {
  const bool wasLive = !liveSessionIDs_.empty();
  liveSessionIDs_ = std::move(ids);
  const bool live = !liveSessionIDs_.empty();
  if (wasLive == live) return;
  liveMarkerQueue_.async([url = setup_.liveMarkerURL, live, pid = setup_.processIdentifier] {
    LiveDictationMarker::set(url(), live, pid);
  });
}

void ResidentDictationCoordinator::waitForLiveMarker() const {
  std::promise<void> done;
  liveMarkerQueue_.async([&done] { done.set_value(); });
  done.get_future().wait();
}

Async<void> ResidentDictationCoordinator::liveMarkerWritten(platform::SerialQueue queue) {
  auto written = platform::async::withCheckedContinuation<void>([&queue](platform::async::CheckedContinuation<void> done) {
    queue.async([done]() mutable { done.resume(); });
  });
  co_await written;
}

namespace LiveDictationMarker {

std::optional<std::filesystem::path> url() {
  auto container = platform::appGroupContainer(common::TamselIdentity::appGroup());
  if (!container) return std::nullopt;
  return *container / "dictation-live";
}

void set(const std::optional<std::filesystem::path>& url, bool live, std::int32_t pid) {
  if (!url) return;
  std::error_code ignored;
  if (!live) {
    std::filesystem::remove(*url, ignored);
    return;
  }
  (void)platform::writeFileAtomically(*url, std::to_string(pid) + "\n", 0644);
}

}  // namespace LiveDictationMarker

}  // namespace tamsel::app::coordination
