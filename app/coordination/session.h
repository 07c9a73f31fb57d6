#pragma once
// Session: one dictation, from the microphone (or a predecessor's hand-off) to the focused field.
// An actor: its operations run one at a time on its own serial executor, and at each suspension
// another may run, so state read before an await is read again after it. Its work is split over
// three channels and up to five tasks:
//
//   ch0 (sample arrays) → capture task → ch1 (AudioChunk) → recognition task → ch2 (TranscriptEvent)
//   → consumer task → the text presentation; the meter task sends the input level beside them.
//
// The capture and recognition tasks run detached and meet the session only through the channels
// and the lock-guarded holders (session_holders.h); the consumer runs on the session's executor.
// Every session completes at most once (`emitCompletion`), with one SessionResult.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/bridge/delivery_journal.h"
#include "app/bridge/text_presentation.h"
#include "app/capture/audio_engine.h"
#include "app/capture/capture_handoff.h"
#include "app/capture/capture_records.h"
#include "app/capture/field/insertion_context.h"
#include "app/capture/field/left_context_gate.h"
#include "app/coordination/session_capture.h"
#include "app/coordination/session_diag.h"
#include "app/coordination/session_holders.h"
#include "app/coordination/session_logs.h"
#include "app/coordination/session_result.h"
#include "app/coordination/session_states.h"
#include "app/coordination/target_app.h"
#include "app/reports/dictation_recorder.h"
#include "engine/adapter/stt_engine.h"
#include "engine/vad/voice_activity_tracker.h"
#include "platform/async/actor.h"
#include "platform/async/continuation.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/os/uuid.h"

namespace tamsel::app::coordination {

class Session : public platform::async::Actor, public std::enable_shared_from_this<Session> {
 public:
  // What every session of the process shares; the runtime builds it once.
  struct Services {
    capture::AudioEngine* audioEngine = nullptr;
    std::shared_ptr<engine::adapter::STTEngine> transcriptionService;  // the runtime's QwenEngine
    platform::Clock* clock = nullptr;  // uptime, and every sleep of the session
    SessionLogs logs;
    reports::DictationRecorder* recorder = nullptr;
    std::string hotwordStore;  // the hotwords folder handed to the engine
    // A voice-activity tracker for the capture task; none when its scorer cannot be made.
    std::function<std::optional<engine::VoiceActivityTracker>()> makeTracker = engine::VoiceActivityTracker::make;
    // Whether the text before the caret goes to the recogniser (the engine's contextWanted over the
    // app-group suite); absent: never.
    std::function<bool()> contextWanted;
    // The left-context gate's decision for a route's first send: the field's reading and the bound
    // client (the coordinator's hops to the main thread and asks the socket server).
    std::function<platform::async::Async<field::LeftContextGate::Decision>(std::optional<field::InsertionContext>,
                                                                           std::string)>
        decideLeftContext;
    // Whether dictations are recorded (DictationRecorder::enabled): left-context lines then carry the text.
    std::function<bool()> dictationsRecorded;
    // Whether a target takes text only as real text (CommitOnlyApps).
    std::function<bool(const std::optional<std::string>&)> isCommitOnly;
    // Where a commit's text waits on disk until the input method has it or it is kept for the user
    // (none: in memory only).
    std::shared_ptr<const bridge::DeliveryJournal> journal;
  };

  // The values the coordinator's session factory gives.
  struct Parameters {
    platform::Uuid id;  // a continuation takes its hand-off's sessionID
    TargetApp targetApp;
    capture::CaptureOrigin captureOrigin{capture::CaptureOrigin::Microphone{}};
    bool forReport = false;
    std::shared_ptr<bridge::TextPresentation> textPresentation;
    // Seals the session's late-submit decision: true when a Return claimed it, false when none did,
    // none when the session has no gate.
    std::function<platform::async::Async<std::optional<bool>>(platform::Uuid, bool)> sealLateSubmitDecision;
    // Returns once the focus is back on the target, when the user had moved elsewhere before the
    // commit (the coordinator gives it back off the main actor); the commit's text goes after it.
    std::function<platform::async::Async<void>(platform::Uuid)> awaitFocusReturn;
    std::function<void(const SessionResult&)> onComplete;
    std::function<void(const capture::EndMode&)> onFinalizing;
    std::function<void(const platform::Uuid&)> onFirstNonEmptyMarkedText;
    std::function<void(const std::string&)> onUndelivered;
  };

  static std::shared_ptr<Session> make(Services services, Parameters parameters);

  // Prerecorded audio dictated instead of the microphone (the automation hook).
  struct Injection {
    std::vector<float> samples;               // mono, 16 kHz
    std::optional<capture::EndMode> endMode;  // none: commit without submit
    double rateMultiple = 1;                  // 1 real time, 2 twice as fast, 0 or less unpaced
  };
  static constexpr std::size_t injectionChunk = 320;      // 20 ms at 16 kHz
  static constexpr int injectionTailChunks = 40;          // 0.8 s of silence while the end runs
  // Before start: the session neither warms nor registers the microphone, starts no meter, applies no
  // left context, and its start ends with the injection task.
  void inject(Injection injection) { injection_ = std::move(injection); }

  // Called once, before any other operation: warms the microphone, opens the channels and the
  // recogniser session, and starts the tasks; returns when they run or the session has failed.
  platform::async::Async<void> start(std::optional<std::string> language, std::uint32_t animationBudgetMs);

  // The normal end: asks capture to drain (handing live capture to `handoff` when given), switches
  // the presentation to finalizing, and returns when the capture, recognition and consumer tasks
  // have run out; the consumer's terminal operation completes the session.
  platform::async::Async<void> end(capture::EndMode mode, std::shared_ptr<capture::CaptureHandoff> handoff = nullptr);
  // Tears the session down at once: `aborted`.
  platform::async::Async<void> abort();
  // Tears the session down because the user left the target: `cancelled` with the shown text, and
  // what the field did not get is kept for the user.
  platform::async::Async<void> endAfterFocusLoss();
  // Tears the session down after a start failure and completes it `failed` with `reason`.
  platform::async::Async<void> fail(std::string reason);
  // Return was pressed: the commit, still to come or in flight, submits.
  platform::async::Async<void> requestSubmit();
  // The coordinator's watchdog gives up on an end that hung: when the end was a commit and no
  // commit reached the input method (none begun, or one that never left this program, which is
  // taken back), the shown text the field does not hold is kept for the user (through
  // onUndelivered). A cancel threw its text away, and a sent commit may be in the field: neither
  // keeps anything. Answers whether text was kept.
  platform::async::Async<bool> keepUnsentCommit();
  // The coordinator's scheduled end: a cancel abandons the route instead of clearing it.
  platform::async::Async<void> setAbandonRouteOnCancel(bool abandon);

  // The input method reports the session's route active: sends the route (insertion context, phase,
  // marked text) once; a held continuation sends nothing. Answers the bound client when it sent.
  platform::async::Async<std::optional<std::string>> routeDidBecomeActive(std::optional<field::InsertionContext> context);
  // The input method went away or the route moves to another client: an activating or active route
  // becomes inactive, so that the next activation sends it again.
  platform::async::Async<void> routeDidBecomeInactive();
  // A held continuation takes the route over from its predecessor; answers the bound client, none
  // when the session was not held.
  platform::async::Async<std::optional<std::string>> releasePresentation(std::optional<field::InsertionContext> context);
  // Closes the channels and the capture registration, abandons an open recogniser session, ends the
  // meter (and with `cancelTasks` every task) and waits for the tasks.
  platform::async::Async<void> terminatePipelines(bool cancelTasks);
  // The one completion: the first wins, closes the report recording, calls onComplete.
  void emitCompletion(SessionResult result);

  // What the session's stages share, for the coordinator's observation.
  const platform::Uuid& id() const { return id_; }
  const TargetApp& targetApp() const { return targetApp_; }
  const std::shared_ptr<bridge::TextPresentation>& textPresentation() const { return textPresentation_; }
  std::shared_ptr<SessionDiag> diag() const { return diag_; }
  std::shared_ptr<SessionTextSnapshot> textSnapshot() const { return textSnapshot_; }
  std::shared_ptr<SessionFieldHolds> fieldHolds() const { return fieldHolds_; }
  std::shared_ptr<SessionAudio> heardAudio() const { return heardAudio_; }
  std::shared_ptr<DrainSignal> drainSignal() const { return drainSignal_; }

  // A copy of the session's own state, taken on its executor.
  struct State {
    CaptureState capture = CaptureState::idle;
    ASRState asr = ASRState::idle;
    IMEState ime = IMEState::inactive;
    std::optional<std::string> recordingKey;
    bool didComplete = false;
    bool tearingDown = false;
    bool presentationHeld = false;
    bool tasksRunning = false;  // any of the five task fields is set
    bool meterRunning = false;
    bool shouldRenderMarkedText = true;
    bool submitRequested = false;
    std::optional<field::LeftContextGate::Decision> leftContextDecision;
  };
  platform::async::Async<State> state();

 private:
  Session(Services services, Parameters parameters);

  enum class TearDown { abort, fail, focusLost };
  platform::async::Async<void> tearDown(TearDown kind, std::string reason);
  void markFinalizationPresentationReady();
  platform::async::Async<void> waitForFinalizationPresentation();
  platform::async::Async<bool> waitForPresentationRelease();
  void resolvePresentationHold(bool released);
  platform::async::Async<std::string> sendIMERoute(std::optional<field::InsertionContext> context);
  void startMeter();
  platform::async::Async<void> applyLeftContext(engine::adapter::StreamingSession recogniser);
  struct ConsumerState;
  platform::async::Async<void> consume(bool commitOnly);
  platform::async::Async<bool> consumeEvents(std::vector<capture::TranscriptEvent> events, ConsumerState& state);
  platform::async::Async<void> finishIME(std::string text, capture::EndMode mode);
  double uptimeSeconds() const;
  // The text the session owes a field, on disk until it is delivered or kept for the user; the
  // entry goes once the text is in the field, or with the completion unless the user keeps it.
  void journalAwaiting(const std::string& text);
  void forgetAwaiting();
  // Hands what reached no field to the user (onUndelivered); its keeper then clears the journal.
  void keepForUser(const std::string& text);

  // Given.
  const platform::Uuid id_;
  const TargetApp targetApp_;
  const capture::CaptureOrigin captureOrigin_;
  const bool forReport_;
  Services services_;
  std::shared_ptr<bridge::TextPresentation> textPresentation_;
  std::function<platform::async::Async<std::optional<bool>>(platform::Uuid, bool)> sealLateSubmitDecision_;
  std::function<platform::async::Async<void>(platform::Uuid)> awaitFocusReturn_;
  std::function<void(const SessionResult&)> onComplete_;
  std::function<void(const capture::EndMode&)> onFinalizing_;
  std::function<void(const platform::Uuid&)> onFirstNonEmptyMarkedText_;
  std::function<void(const std::string&)> onUndelivered_;

  // Session state (on the executor).
  std::optional<std::string> recordingKey_;
  CaptureState capture_ = CaptureState::idle;
  ASRState asr_ = ASRState::idle;
  IMEState ime_ = IMEState::inactive;
  std::shared_ptr<capture::SamplePipeline> ch0_;
  std::shared_ptr<ChunkPipeline> ch1_;
  std::shared_ptr<TranscriptPipeline> ch2_;
  std::optional<platform::async::Task<void>> captureTask_;
  std::optional<platform::async::Task<void>> asrTask_;
  std::optional<platform::async::Task<void>> consumerTask_;
  std::optional<platform::async::Task<void>> meterTask_;
  std::optional<platform::async::Task<void>> injectionTask_;
  std::optional<Injection> injection_;
  static platform::async::Async<void> runInjection(std::shared_ptr<Session> self, Injection injection,
                                                   std::shared_ptr<capture::SamplePipeline> ch0);
  bool didComplete_ = false;
  bool presentationHeld_;
  bool tearingDown_ = false;
  bool mayOwnRoute_;
  bool releasingPresentation_ = false;
  bool shouldRenderMarkedText_ = true;
  bool didSendNonEmptyMarkedText_ = false;
  bool submitRequested_ = false;
  bool abandonRouteOnCancel_ = false;
  bool finalizationPresentationReady_ = false;
  std::optional<platform::Uuid> inFlightCommitOperationID_;
  bool undeliveredKept_ = false;  // the watchdog kept the text: the failed commit keeps it no more
  bool keptForUser_ = false;      // some text went to onUndelivered: its keeper removes the entry
  std::optional<std::string> journaled_;  // the text of the journal's entry, while there is one
  bool owesText_ = false;                 // ended to commit: the text shown from now on is journaled
  std::optional<field::LeftContextGate::Decision> leftContextDecision_;
  std::uint32_t animationBudgetMs_ = 200;
  platform::async::WaiterList<void> finalizationPresentationWaiters_;
  platform::async::WaiterList<bool> presentationReleaseWaiters_;

  // Shared with the tasks and the coordinator, each under its own lock.
  std::shared_ptr<DrainSignal> drainSignal_ = std::make_shared<DrainSignal>();
  std::shared_ptr<CorrectionOutputRef> correctionOutputRef_ = std::make_shared<CorrectionOutputRef>();
  std::shared_ptr<TranscriptSegmentsRef> segmentsRef_ = std::make_shared<TranscriptSegmentsRef>();
  std::shared_ptr<SessionDiag> diag_ = std::make_shared<SessionDiag>();
  std::shared_ptr<SessionTextSnapshot> textSnapshot_ = std::make_shared<SessionTextSnapshot>();
  std::shared_ptr<SessionFieldHolds> fieldHolds_ = std::make_shared<SessionFieldHolds>();
  std::shared_ptr<SessionAudio> heardAudio_ = std::make_shared<SessionAudio>();
  std::shared_ptr<ASRSessionRef> asrSessionRef_ = std::make_shared<ASRSessionRef>();
};

}  // namespace tamsel::app::coordination
