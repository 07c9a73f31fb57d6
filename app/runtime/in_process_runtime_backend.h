#pragma once
// InProcessRuntimeBackend: the runtime's side of the contract. An actor between the resident
// dictation coordinator and the user interface: it keeps the runtime state the interface may see,
// turns each coordinator event into zero, one or two RuntimeEvents, gives each subscriber a
// snapshot with the stream of the events after it, and carries out the interface's commands
// through its gates, serialising finishes and cancels per dictation.
//
// Threads: every state change runs on the backend's actor and none suspends, so events reach each
// subscriber in the order of the changes that caused them. Commands hop to the main thread for the
// coordinator; while one waits there the actor serves other calls, and the command folds the state
// the coordinator returned into the state of that moment. The usage recorder is called on the
// actor.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/runtime/dictation_runtime_backend.h"
#include "app/runtime/runtime_coordinator.h"
#include "platform/async/actor.h"
#include "platform/async/continuation.h"
#include "platform/async/main_actor.h"
#include "platform/os/logger.h"

namespace tamsel::app {

class InProcessRuntimeBackend final : public DictationRuntimeBackend {
 public:
  // Adds one committed dictation to the usage statistics: its text and its seconds.
  using UsageRecorder = std::function<void(std::string_view text, double seconds)>;

  // At most this many finished dictations are kept, and this many unacknowledged requests.
  static constexpr std::size_t kFinishedSessionLimit = 8;
  static constexpr std::size_t kPendingActionLimit = 64;
  // The longest microphone check a command may start.
  static constexpr std::uint32_t kInputCheckSecondsLimit = 10;

  InProcessRuntimeBackend(platform::async::MainActor& main, UsageRecorder recordUsage);
  InProcessRuntimeBackend(const InProcessRuntimeBackend&) = delete;
  InProcessRuntimeBackend& operator=(const InProcessRuntimeBackend&) = delete;

  // Binds the coordinator (again on a second call, which keeps the lifecycle); the first bind moves
  // `starting` to `available`. The coordinator must outlive the backend.
  platform::async::Async<void> start(RuntimeCoordinator& coordinator);
  // One coordinator event, in the coordinator's order; never fails.
  platform::async::Async<void> ingest(TamselResidentCoordinatorEvent event);
  // At quit: the lifecycle and the model become drainingForUpdate (once).
  platform::async::Async<void> beginDrainingForUpdate();

  platform::async::Async<RuntimeAttachment> attach() override;
  platform::async::Async<std::expected<void, RuntimeCommandError>> perform(RuntimeCommand command) override;
  platform::async::Async<std::expected<DictationSession, RuntimeCommandError>> startManagedDictation() override;

  // The backend's actor (tests post to it to order work).
  const platform::async::Actor& actor() const { return actor_; }

 private:
  struct SessionRecord {
    DictationSessionState state;
    std::optional<TranscriptRevision> latestTranscript;
    std::optional<DictationTarget> target;
    std::optional<float> audioLevel;
    std::optional<SessionPresentation> presentation;
    std::uint64_t capturedSampleCount = 0;  // at 16 kHz; never leaves the backend
  };
  using SessionOperation = std::function<platform::async::Async<bool>(RuntimeCoordinator&, platform::Uuid)>;

  // State changes, on the actor; none suspends.
  void emit(RuntimeEvent::Value event);
  void apply(const TamselResidentRuntimeState& state);
  void insertSession(const TamselManagedSessionStart& start);
  void updateTranscript(const DictationSessionID& id, std::uint64_t revision, const std::string& text, bool isFinal);
  void updateState(const DictationSessionID& id, DictationSessionState state);
  void retire(const DictationSessionID& id);
  void complete(const TamselManagedSessionCompletion& completion);
  void ingestOnActor(const TamselResidentCoordinatorEvent& event);
  DictationSession sessionOf(const DictationSessionID& id, const SessionRecord& record) const;

  // The gates of the commands: a bound coordinator, and an available runtime.
  std::optional<RuntimeCommandError> boundGate() const;
  std::optional<RuntimeCommandError> availableGate() const;
  // Runs a coordinator command that answers a state, then folds the state in.
  platform::async::Async<std::expected<void, RuntimeCommandError>> applyFromCoordinator(
      std::function<platform::async::Async<RuntimeCoordinator::StateResult>(RuntimeCoordinator&)> call);
  // Runs `operation` on the main thread for one session, after every earlier command of that
  // session; false from the operation is invalidSessionState.
  platform::async::Async<std::expected<void, RuntimeCommandError>> serialized(DictationSessionID id,
                                                                              SessionOperation operation);
  void releaseSessionCommand(const DictationSessionID& id);

  platform::async::Actor actor_;
  platform::async::MainActor& main_;
  UsageRecorder recordUsage_;
  platform::Logger log_;

  RuntimeCoordinator* coordinator_ = nullptr;
  RuntimeLifecycle lifecycle_ = RuntimeLifecycle::starting();
  RuntimeModelState model_ = RuntimeModelState::loading();
  RuntimeReadiness readiness_;
  RuntimeAudioState audio_ = RuntimeAudioState::empty();
  std::optional<std::string> activePackID_;
  std::optional<engine::adapter::PackActivity> packActivity_;
  std::map<DictationSessionID, SessionRecord> sessions_;  // in UUID order: the snapshot's order
  std::set<DictationSessionID> statsCounted_;
  std::vector<UserInterfaceActionRequest> pendingUserInterfaceActions_;
  std::map<platform::Uuid, platform::async::AsyncStream<RuntimeEvent>::Continuation> subscribers_;
  std::set<DictationSessionID> busySessions_;
  std::unordered_map<DictationSessionID, std::deque<platform::async::CheckedContinuation<void>>> sessionCommandWaiters_;
  std::deque<DictationSessionID> finishedOrder_;  // the longest-finished first
};

}  // namespace tamsel::app
