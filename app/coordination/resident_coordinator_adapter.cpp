// ResidentCoordinatorAdapter: the runtime's commands forwarded to the resident coordinator.
#include "app/coordination/resident_coordinator_adapter.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using Case = HotkeyState<std::shared_ptr<Session>>::Case;

namespace {

RuntimeCoordinator::StateResult asStateResult(const ResidentDictationCoordinator::CommandResult& result) {
  if (!result) return std::unexpected(RuntimeCoordinator::Failure{result.error()});
  return *result;
}

}  // namespace

ResidentCoordinatorAdapter::ResidentCoordinatorAdapter(std::shared_ptr<ResidentDictationCoordinator> coordinator)
    : coordinator_(std::move(coordinator)), audio_(coordinator_->audioEngine()), main_(coordinator_->mainActor()) {}

Async<void> ResidentCoordinatorAdapter::start() { return coordinator_->start(); }
Async<void> ResidentCoordinatorAdapter::stop() { return coordinator_->stop(); }
void ResidentCoordinatorAdapter::takeKeyboardOutOfPlay() { coordinator_->takeKeyboardOutOfPlay(); }

Async<RuntimeCoordinator::StateResult> ResidentCoordinatorAdapter::selectAudioDevice(std::optional<std::string> uid) {
  auto selecting = coordinator_->selectAudioDevice(std::move(uid));
  co_return asStateResult(co_await selecting);
}

Async<RuntimeCoordinator::StateResult> ResidentCoordinatorAdapter::setActivePack(std::optional<std::string> id) {
  auto setting = coordinator_->setActivePack(std::move(id));
  co_return asStateResult(co_await setting);
}

Async<RuntimeCoordinator::StateResult> ResidentCoordinatorAdapter::switchPack() {
  auto switching = coordinator_->switchPack();
  co_return asStateResult(co_await switching);
}

Async<TamselResidentRuntimeState> ResidentCoordinatorAdapter::requestMicrophonePermission() {
  return coordinator_->requestMicrophonePermission();
}

Async<TamselResidentRuntimeState> ResidentCoordinatorAdapter::requestAccessibilityPermission() {
  return coordinator_->requestAccessibilityPermission();
}

void ResidentCoordinatorAdapter::setInputMonitoring(bool on) { coordinator_->setInputMonitoring(on); }
void ResidentCoordinatorAdapter::runInputCheck(std::uint32_t seconds) { coordinator_->runInputCheck(seconds); }

std::optional<TamselManagedSessionStart> ResidentCoordinatorAdapter::startManagedDictation() {
  return coordinator_->startManagedDictation();
}

ResidentDictationCoordinator::SessionRef ResidentCoordinatorAdapter::held(const platform::Uuid& id) const {
  const auto session = coordinator_->hotkeyState().session();
  if (!session || (*session)->id() != id) return nullptr;
  return *session;
}

void ResidentCoordinatorAdapter::beginFinalizing(const platform::Uuid& id, bool submitPending) {
  if (auto session = held(id)) coordinator_->beginFinalizing(session, submitPending);
}

void ResidentCoordinatorAdapter::beginTerminating(const platform::Uuid& id, bool keepTarget) {
  if (auto session = held(id)) coordinator_->beginTerminating(session, keepTarget);
}

platform::async::Task<void> ResidentCoordinatorAdapter::scheduleEnd(const platform::Uuid& id, DictationEndAction action) {
  // Finishing and cancelling begin finalizing or terminating first, which moves the session from the
  // key state to the finalizing slot.
  ResidentDictationCoordinator::SessionRef session = held(id);
  if (!session && coordinator_->finalizingSession() && coordinator_->finalizingSession()->id() == id)
    session = coordinator_->finalizingSession();
  if (!session) return platform::async::spawn(main_.executor(), []() -> Async<void> { co_return; });
  using Action = ResidentDictationCoordinator::SessionEndAction;
  switch (action.kind) {
    case DictationEndAction::Kind::commit: return coordinator_->scheduleEnd(session, Action::commit(action.submit));
    case DictationEndAction::Kind::cancel: return coordinator_->scheduleEnd(session, Action::cancel());
    case DictationEndAction::Kind::abort: break;
  }
  return coordinator_->scheduleEnd(session, Action::abort());
}

HotkeyState<platform::Uuid> ResidentCoordinatorAdapter::hotkeyState() const {
  const auto& state = coordinator_->hotkeyState();
  if (!state.session()) return HotkeyState<platform::Uuid>::idle();
  const platform::Uuid id = (*state.session())->id();
  switch (state.which()) {
    case Case::held: return HotkeyState<platform::Uuid>::held(id);
    case Case::pushToTalk: return HotkeyState<platform::Uuid>::pushToTalk(id);
    case Case::locked: return HotkeyState<platform::Uuid>::locked(id);
    case Case::lockedOptionHeld: return HotkeyState<platform::Uuid>::lockedOptionHeld(id);
    case Case::idle: break;
  }
  return HotkeyState<platform::Uuid>::idle();
}

bool ResidentCoordinatorAdapter::inputMonitoring() const { return coordinator_->inputMonitoring(); }
bool ResidentCoordinatorAdapter::audioEngineIsWarm() const { return audio_->state() == capture::AudioEngine::State::warm; }
void ResidentCoordinatorAdapter::startEcho() { audio_->startEcho(); }
void ResidentCoordinatorAdapter::stopEcho() { audio_->stopEcho(); }

}  // namespace tamsel::app::coordination
