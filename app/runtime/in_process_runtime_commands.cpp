// The backend's commands: the gates, the coordinator calls on the main thread, the per-session
// serialisation of finishes and cancels, and managed dictations.
#include <algorithm>
#include <type_traits>
#include <utility>

#include "app/runtime/in_process_runtime_backend.h"

namespace tamsel::app {

using platform::async::Async;
using platform::async::CheckedContinuation;
using platform::async::withCheckedContinuation;
using Result = std::expected<void, RuntimeCommandError>;

namespace {

// Runs `body` on the main thread; the awaiting frame resumes on its own executor (the actor).
template <class Body>
auto onMain(platform::async::MainActor& main, Body body) -> Async<std::invoke_result_t<Body&>> {
  co_await main.enter();
  co_return body();
}
template <class T, class Body>
Async<T> awaitOnMain(platform::async::MainActor& main, Body body) {
  co_await main.enter();
  co_return co_await body();
}

// The dictation-key state holds this very session.
bool holds(const RuntimeCoordinator& coordinator, const platform::Uuid& id) {
  const auto state = coordinator.hotkeyState();
  return state.session() && *state.session() == id;
}

Async<bool> finishOperation(RuntimeCoordinator& coordinator, platform::Uuid id) {
  if (!holds(coordinator, id)) co_return false;
  coordinator.beginFinalizing(id, false);
  const auto end = coordinator.scheduleEnd(id, DictationEndAction::commit(false));
  auto ended = end.value();
  co_await ended;
  co_return true;
}

Async<bool> cancelOperation(RuntimeCoordinator& coordinator, platform::Uuid id) {
  if (!holds(coordinator, id)) co_return false;
  coordinator.beginTerminating(id, false);
  const auto end = coordinator.scheduleEnd(id, DictationEndAction::cancel());
  auto ended = end.value();
  co_await ended;
  co_return true;
}

}  // namespace

std::string RuntimeCommandError::description() const {
  switch (kind) {
    case Kind::notReady:
    case Kind::rejected:
      return text;
    case Kind::unknownSession:
      return "Unknown dictation session";
    case Kind::invalidSessionState:
      return "The dictation session is not in a valid state for this command";
  }
  return text;
}

std::optional<RuntimeCommandError> InProcessRuntimeBackend::boundGate() const {
  if (coordinator_ == nullptr) return RuntimeCommandError::notReady(kRuntimeNotStarted);
  return std::nullopt;
}

std::optional<RuntimeCommandError> InProcessRuntimeBackend::availableGate() const {
  if (lifecycle_.kind == RuntimeLifecycle::Kind::drainingForUpdate) return RuntimeCommandError::notReady(kRuntimeQuitting);
  if (lifecycle_.kind == RuntimeLifecycle::Kind::available && coordinator_ != nullptr) return std::nullopt;
  return RuntimeCommandError::notReady(kRuntimeNotStarted);
}

Async<Result> InProcessRuntimeBackend::applyFromCoordinator(
    std::function<Async<RuntimeCoordinator::StateResult>(RuntimeCoordinator&)> call) {
  RuntimeCoordinator& coordinator = *coordinator_;
  auto calling = awaitOnMain<RuntimeCoordinator::StateResult>(
      main_, [&coordinator, call = std::move(call)] { return call(coordinator); });
  const RuntimeCoordinator::StateResult state = co_await calling;
  if (!state) co_return std::unexpected(RuntimeCommandError::rejected(state.error().description));
  // Against the state of this moment: what the coordinator also published changes nothing twice.
  apply(*state);
  co_return Result{};
}

Async<Result> InProcessRuntimeBackend::perform(RuntimeCommand command) {
  co_await actor_.enter();
  using Command = RuntimeCommand;
  const Command::Value& value = command.value;

  if (const auto* acknowledge = std::get_if<Command::AcknowledgeUserInterfaceAction>(&value)) {
    std::erase_if(pendingUserInterfaceActions_,
                  [&](const UserInterfaceActionRequest& request) { return request.id == acknowledge->id; });
    co_return Result{};
  }
  if (const auto* finish = std::get_if<Command::FinishManagedDictation>(&value)) {
    auto finishing = serialized(finish->id, finishOperation);
    co_return co_await finishing;
  }
  if (const auto* cancel = std::get_if<Command::CancelManagedDictation>(&value)) {
    auto cancelling = serialized(cancel->id, cancelOperation);
    co_return co_await cancelling;
  }

  const bool needsAvailable = std::holds_alternative<Command::SetActivePack>(value) ||
                              std::holds_alternative<Command::ReloadActivePack>(value) ||
                              std::holds_alternative<Command::SwitchPack>(value);
  if (auto refused = needsAvailable ? availableGate() : boundGate()) co_return std::unexpected(*refused);
  RuntimeCoordinator& coordinator = *coordinator_;

  // Every awaited call is built in a statement of its own: g++ 12 destroys a lambda or braced
  // temporary of a co_await expression twice.
  std::optional<Async<Result>> folding;
  if (const auto* select = std::get_if<Command::SelectAudioDevice>(&value))
    folding.emplace(applyFromCoordinator(
        [uid = select->uid](RuntimeCoordinator& target) { return target.selectAudioDevice(uid); }));
  else if (const auto* pack = std::get_if<Command::SetActivePack>(&value))
    folding.emplace(applyFromCoordinator([id = pack->id](RuntimeCoordinator& target) { return target.setActivePack(id); }));
  else if (std::holds_alternative<Command::ReloadActivePack>(value) || std::holds_alternative<Command::SwitchPack>(value))
    folding.emplace(applyFromCoordinator([](RuntimeCoordinator& target) { return target.switchPack(); }));
  if (folding) {
    Async<Result>& coordinatorCall = *folding;
    co_return co_await coordinatorCall;
  }

  if (std::holds_alternative<Command::RequestMicrophonePermission>(value) ||
      std::holds_alternative<Command::RequestAccessibilityPermission>(value)) {
    const bool microphone = std::holds_alternative<Command::RequestMicrophonePermission>(value);
    auto asking = awaitOnMain<TamselResidentRuntimeState>(main_, [&coordinator, microphone] {
      return microphone ? coordinator.requestMicrophonePermission() : coordinator.requestAccessibilityPermission();
    });
    const TamselResidentRuntimeState state = co_await asking;
    apply(state);
    co_return Result{};
  }

  std::function<void()> mainWork;
  if (const auto* monitoring = std::get_if<Command::SetInputMonitoring>(&value)) {
    mainWork = [&coordinator, on = monitoring->on] { coordinator.setInputMonitoring(on); };
  } else if (const auto* echo = std::get_if<Command::SetInputEcho>(&value)) {
    mainWork = [&coordinator, on = echo->on] {
      // Echo only what is being monitored from a warm engine; every other case stops it.
      if (on && coordinator.inputMonitoring() && coordinator.audioEngineIsWarm())
        coordinator.startEcho();
      else
        coordinator.stopEcho();
    };
  } else if (const auto* check = std::get_if<Command::RunInputCheck>(&value)) {
    mainWork = [&coordinator, seconds = std::min(check->seconds, kInputCheckSecondsLimit)] {
      coordinator.runInputCheck(seconds);
    };
  }
  TAMSEL_CHECK(mainWork != nullptr, "every runtime command is handled");
  auto working = onMain(main_, std::move(mainWork));
  co_await working;
  co_return Result{};
}

Async<Result> InProcessRuntimeBackend::serialized(DictationSessionID id, SessionOperation operation) {
  if (!sessions_.contains(id)) co_return std::unexpected(RuntimeCommandError::unknownSession());
  if (coordinator_ == nullptr) co_return std::unexpected(RuntimeCommandError::notReady(kRuntimeNotStarted));
  if (busySessions_.contains(id)) {
    // Handed the turn with the busy mark still set; the checks above are not repeated.
    auto turn = withCheckedContinuation<void>(
        [this, id](CheckedContinuation<void> resume) { sessionCommandWaiters_[id].push_back(std::move(resume)); });
    co_await turn;
  } else {
    busySessions_.insert(id);
  }
  RuntimeCoordinator& coordinator = *coordinator_;
  auto running = awaitOnMain<bool>(
      main_, [&coordinator, operation = std::move(operation), raw = id.rawValue] { return operation(coordinator, raw); });
  const bool done = co_await running;
  releaseSessionCommand(id);
  if (!done) co_return std::unexpected(RuntimeCommandError::invalidSessionState());
  co_return Result{};
}

void InProcessRuntimeBackend::releaseSessionCommand(const DictationSessionID& id) {
  auto waiting = sessionCommandWaiters_.find(id);
  if (waiting == sessionCommandWaiters_.end()) {
    busySessions_.erase(id);
    return;
  }
  CheckedContinuation<void> next = std::move(waiting->second.front());
  waiting->second.pop_front();
  if (waiting->second.empty()) sessionCommandWaiters_.erase(waiting);
  next.resume();
}

Async<std::expected<DictationSession, RuntimeCommandError>> InProcessRuntimeBackend::startManagedDictation() {
  co_await actor_.enter();
  if (auto refused = availableGate()) co_return std::unexpected(*refused);
  RuntimeCoordinator& coordinator = *coordinator_;
  auto starting = onMain(main_, [&coordinator] { return coordinator.startManagedDictation(); });
  const std::optional<TamselManagedSessionStart> start = co_await starting;
  if (!start) co_return std::unexpected(RuntimeCommandError::notReady(kManagedDictationUnavailable));
  // Changes nothing when the coordinator's own sessionStarted came first.
  insertSession(*start);
  const DictationSessionID id{start->id};
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) co_return std::unexpected(RuntimeCommandError::invalidSessionState());
  co_return sessionOf(id, found->second);
}

}  // namespace tamsel::app
