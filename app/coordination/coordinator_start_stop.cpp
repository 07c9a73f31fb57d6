// ResidentDictationCoordinator: start (observers, policy, the tap, the first state, the model load,
// the observation loop) and the bounded stop.
#include <algorithm>

#include "app/coordination/resident_coordinator.h"
#include "app/runtime_records/shutdown.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using platform::async::Task;

Async<void> ResidentDictationCoordinator::start() {
  co_await setup_.main.enter();
  auto self = shared_from_this();
  setListening(false);
  isStopping_ = false;
  installWorkspaceObservers();
  refreshRuntimePolicy("service-start");
  setup_.inputMethod.serve();
  if (setup_.hotkeyMonitor && setup_.accessibility.isProcessTrusted()) setup_.hotkeyMonitor->start();
  co_await publishRuntimeState(false);
  installRuntimeListeners();

  runtimeObservationTask_ = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this()]() -> Async<void> {
    while (true) {
      platform::Clock* clock = nullptr;
      platform::Clock::Duration interval = std::chrono::seconds(10);
      if (auto self = weak.lock()) {
        clock = &self->setup_.clock;
        const auto& last = self->runtimeState_.lastRuntimeState();
        const bool granted = last && last->readiness.microphoneAuthorization == MicrophoneAuthorization::authorized &&
                             last->readiness.accessibilityTrust == AccessibilityTrust::trusted;
        if (!granted) interval = std::chrono::milliseconds(500);
      }
      if (!clock) co_return;  // the clock went with the coordinator
      auto sleeping = platform::async::sleep(interval, *clock);
      if (!co_await sleeping) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      self->refreshRuntimePolicy("periodic");
      co_await self->publishRuntimeState(false);
    }
  });

  const EventSink sink = setup_.eventSink;
  // Named, not temporaries of the co_await expressions: GCC 12 destroys those twice.
  CoordinatorEngine::DownloadProgress progress = [sink](double fraction, bool waitingForNetwork) {
    sink(TamselResidentCoordinatorEvent{TamselResidentCoordinatorEvent::ModelDownloading{fraction, waitingForNetwork}});
  };
  auto reporting = setup_.engine->setDownloadProgress(std::move(progress));
  co_await reporting;
  auto loading = setup_.engine->loadModel();
  const auto loaded = co_await loading;
  if (!loaded) {
    setup_.logs.error("Model load failed: " + loaded.error());
    emit(TamselResidentCoordinatorEvent::ModelFailed{loaded.error()});
    co_return;
  }
  auto quiet = setup_.engine->setDownloadProgress(CoordinatorEngine::DownloadProgress{});
  co_await quiet;
  if (isStopping_) {
    co_await setup_.engine->unloadModel();
    co_return;
  }
  modelReady_ = true;
  installTestHarnessHookIfEnabled();
  const auto pack = co_await setup_.engine->activePackID();
  emit(TamselResidentCoordinatorEvent::ModelReady{pack.value_or(std::string(defaultPackID))});
  co_await publishRuntimeState(false);
}

void ResidentDictationCoordinator::takeKeyboardOutOfPlay() {
  isStopping_ = true;
  modelReady_ = false;
  if (runtimeObservationTask_) runtimeObservationTask_->cancel();
  if (setup_.hotkeyMonitor) setup_.hotkeyMonitor->stop();
  volumeDucker_.restoreImmediately();
}

Async<void> ResidentDictationCoordinator::stop() {
  co_await setup_.main.enter();
  auto self = shared_from_this();
  ShutdownClock clock("coordinator", setup_.clock, setup_.logs.text ? setup_.logs.text : ShutdownClock::LineWriter([](std::string_view) {}));
  takeKeyboardOutOfPlay();
  resumeAllCompletionWaiters();
  setup_.inputMethod.stopServing();
  removeWorkspaceObservers();
  removeRuntimeListeners();
  removeTestHarnessHook();
  clock.step("hotkeys, observers", true);

  auto waitFor = [this](std::chrono::milliseconds limit, Task<void> task) -> Async<bool> {
    auto waiting = Shutdown::wait(setup_.main, setup_.clock, limit, [task]() -> Async<void> { co_await task.value(); });
    co_return co_await waiting;
  };

  if (!sessionEndTasks_.empty()) {
    std::vector<Task<void>> ends;
    for (const auto& [id, task] : sessionEndTasks_) ends.push_back(task);
    bool finished = true;
    for (auto& task : ends) {
      auto waiting = waitFor(std::chrono::milliseconds(400), task);
      finished = co_await waiting && finished;
    }
    clock.step("deliver " + std::to_string(ends.size()) + " ending session(s)", finished);
  }
  // A commit still waiting for an input method that never took it keeps its text for the user, as
  // the finalizing watchdog would have, before the aborts below clear it: a quit loses no dictation.
  if (auto session = finalizingSession_) {
    auto keeping = Shutdown::wait(setup_.main, setup_.clock, std::chrono::milliseconds(400),
                                  [session]() -> Async<void> { (void)co_await session->keepUnsentCommit(); });
    clock.step("keep unsent text", co_await keeping);
  }

  std::vector<Task<void>> cancelled;
  auto take = [&cancelled](std::optional<Task<void>>& task) {
    if (task) cancelled.push_back(*std::exchange(task, std::nullopt));
  };
  auto takeAll = [&cancelled](std::map<platform::Uuid, Task<void>>& tasks) {
    for (auto& [id, task] : tasks) cancelled.push_back(task);
    tasks.clear();
  };
  take(runtimeObservationTask_);
  take(pendingTimer_);
  take(maximumDurationTask_);
  take(inputLevelTimer_);
  take(inputCheckTask_);
  inputMonitoring_ = false;
  sessionPresentations_.clear();
  takeAll(auxiliaryTasks_);
  takeAll(sessionStartupTasks_);
  takeAll(sessionEndTasks_);
  takeAll(transcriptTasks_);
  for (auto& task : presentationObservation_.takeAll()) cancelled.push_back(std::move(task));
  liveTextBySession_.clear();
  for (auto& task : cancelled) task.cancel();
  {
    bool finished = true;
    for (auto& task : cancelled) {
      auto waiting = waitFor(std::chrono::milliseconds(250), task);
      finished = co_await waiting && finished;
    }
    clock.step(std::to_string(cancelled.size()) + " tasks", finished);
  }

  std::vector<SessionRef> alive;
  auto gather = [&alive](const SessionRef& session) {
    if (!session) return;
    if (std::none_of(alive.begin(), alive.end(), [&](const SessionRef& s) { return s->id() == session->id(); }))
      alive.push_back(session);
  };
  if (hotkeyState_.session()) gather(*hotkeyState_.session());
  gather(finalizingSession_);
  for (const auto& predecessor : conversePredecessors_) gather(predecessor);
  if (!alive.empty()) {
    std::function<Async<void>()> aborts = [alive]() -> Async<void> {
      std::vector<Task<void>> running;
      for (const auto& session : alive) running.push_back(platform::async::detached(session->abort()));
      for (auto& task : running) co_await task.value();
    };
    auto waiting = Shutdown::wait(setup_.main, setup_.clock, std::chrono::milliseconds(400), std::move(aborts));
    const bool finished = co_await waiting;
    clock.step("abort " + std::to_string(alive.size()) + " session(s)", finished);
  }

  if (completionContinuation_) completionContinuation_->finish();
  completionContinuation_.reset();
  if (completionTask_) {
    auto reader = *std::exchange(completionTask_, std::nullopt);
    auto waiting = waitFor(std::chrono::milliseconds(100), reader);
    const bool finished = co_await waiting;
    clock.step("completions", finished);
  }

  hotkeyState_ = HotkeyState<SessionRef>::idle();
  lateSubmitGates_.clear();
  finalizingSession_.reset();
  conversePredecessors_.clear();
  heldContinuations_.clear();
  quietEnds_.clear();
  setLiveSessionIDs({});
  // The marker is gone once the stop is done, unless its disk holds the write past the limit; the
  // queue holds nothing of this coordinator either way.
  {
    auto waiting = Shutdown::wait(setup_.main, setup_.clock, liveMarkerLimit,
                                  [queue = liveMarkerQueue_] { return liveMarkerWritten(queue); });
    const bool finished = co_await waiting;
    clock.step("live marker", finished);
  }
  resumeAllCompletionWaiters();
  targetApp_.reset();
  setup_.audioEngine->coolDown();
  clock.step("microphone", true);
  clock.done();
}

}  // namespace tamsel::app::coordination
