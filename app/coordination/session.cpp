#include "app/coordination/session.h"

#include <chrono>
#include <utility>

#include "app/coordination/session_recognition.h"
#include "app/coordination/setup_presentation.h"
#include "platform/base/check.h"

namespace tamsel::app::coordination {

using platform::async::Async;

namespace {

bool isContinuation(const capture::CaptureOrigin& origin) {
  return std::holds_alternative<capture::CaptureOrigin::Continuation>(origin.value);
}

}  // namespace

std::shared_ptr<Session> Session::make(Services services, Parameters parameters) {
  TAMSEL_CHECK(services.audioEngine && services.transcriptionService && services.clock && services.recorder,
               "a session needs its audio engine, speech engine, clock and recorder");
  TAMSEL_CHECK(parameters.textPresentation != nullptr, "a session needs a text presentation");
  return std::shared_ptr<Session>(new Session(std::move(services), std::move(parameters)));
}

Session::Session(Services services, Parameters parameters)
    : Actor("org.tamsel.session"),
      id_(parameters.id),
      targetApp_(std::move(parameters.targetApp)),
      captureOrigin_(std::move(parameters.captureOrigin)),
      forReport_(parameters.forReport),
      services_(std::move(services)),
      textPresentation_(std::move(parameters.textPresentation)),
      sealLateSubmitDecision_(std::move(parameters.sealLateSubmitDecision)),
      awaitFocusReturn_(std::move(parameters.awaitFocusReturn)),
      onComplete_(std::move(parameters.onComplete)),
      onFinalizing_(std::move(parameters.onFinalizing)),
      onFirstNonEmptyMarkedText_(std::move(parameters.onFirstNonEmptyMarkedText)),
      onUndelivered_(std::move(parameters.onUndelivered)),
      presentationHeld_(isContinuation(captureOrigin_)),
      mayOwnRoute_(!isContinuation(captureOrigin_)) {}

Async<void> Session::start(std::optional<std::string> language, std::uint32_t animationBudgetMs) {
  co_await enter();
  auto self = shared_from_this();  // the session outlives its own start
  const auto& logs = services_.logs;
  auto& clock = *services_.clock;
  const std::string id8 = shortID(id_);
  animationBudgetMs_ = animationBudgetMs;
  logs.info("[" + id_.uuidString() + "] Starting session");
  const auto startTime = clock.now();

  const bool injected = injection_.has_value();
  if (auto warm = injected ? std::expected<void, capture::AudioEngineError>{} : services_.audioEngine->warmUpForCapture(); !warm) {
    std::string reason = "audio engine warm-up: " + warm.error().description();
    co_await fail(std::move(reason));
    co_return;
  }
  diag_->update([](SessionDiag::Snapshot& s) { s.startedAt = std::chrono::system_clock::now(); });

  std::shared_ptr<capture::CaptureHandoff> continuation;
  if (auto* origin = std::get_if<capture::CaptureOrigin::Continuation>(&captureOrigin_.value)) {
    continuation = origin->handoff;
    ch0_ = continuation->pipeline;
    logs.write("SESSION START id=" + id8 + " origin=continuation");
    logs.write("CONVERSE next start session=" + id8 + " predecessor=" + shortID(continuation->predecessorID) +
               " handedOff=" + (continuation->recorded() ? "true" : "false"));
  } else {
    ch0_ = std::make_shared<capture::SamplePipeline>();
    logs.write("SESSION START id=" + id8 + " origin=microphone");
  }
  ch1_ = std::make_shared<ChunkPipeline>();
  ch2_ = std::make_shared<TranscriptPipeline>();

  // A continuation's channel is already fed by its predecessor's registration.
  if (!continuation && !injected) services_.audioEngine->startCapture(id_, ch0_);
  capture_ = CaptureState::buffering;
  if (!presentationHeld_ && !injected) startMeter();

  auto& engine = *services_.transcriptionService;
  auto created = co_await engine.createSession(services_.hotwordStore, language);
  if (!created) {
    std::string reason = "ASR session creation: " + created.error().description();
    co_await fail(std::move(reason));
    co_return;
  }
  const engine::adapter::StreamingSession recogniser = *created;
  // Before the session is installed for feeding, so a context that arrives is applied before audio.
  if (!injected && services_.contextWanted && services_.contextWanted()) co_await applyLeftContext(recogniser);
  // Torn down while the engine answered or during the wait: the tear-down found no recogniser
  // session to abandon yet, and no task may start.
  if (tearingDown_) {
    co_await engine.abandonSession(recogniser);
    co_return;
  }

  asrSessionRef_->set(recogniser);
  recordingKey_ = recogniser.id;
  if (forReport_) services_.recorder->markForReport(recogniser.id, id_);
  asr_ = ASRState::streaming;

  // Named, not a temporary of the await: GCC 12 destroys such temporaries twice in coroutines.
  engine::adapter::STTEngine::PartialSink sink = [ch2 = ch2_](const engine::adapter::StreamingUpdate& update) {
    ch2->send(capture::TranscriptEvent{capture::TranscriptEvent::Partial{capture::LiveText{update.text, update.frozenUTF16}}});
  };
  co_await engine.setPartialSink(recogniser, std::move(sink));
  if (tearingDown_) co_return;  // the tear-down abandoned the recogniser session it found

  // A practice dictation of onboarding keeps what it heard, to be played back.
  const bool recordAudio = SetupPresentation::is(*textPresentation_);

  std::optional<engine::VoiceActivityTracker> tracker;
  if (services_.makeTracker) tracker = services_.makeTracker();
  if (!tracker) {
    std::string reason = "cannot allocate capture voice activity detector";
    co_await fail(std::move(reason));
    co_return;
  }

  std::shared_ptr<SessionAudio> audioRecord;
  if (recordAudio) audioRecord = heardAudio_;
  auto capture = std::make_shared<SessionCapture>(
      SessionCapture::Stage{ch0_, ch1_, drainSignal_, diag_, services_.audioEngine, audioRecord, id_,
                            continuation, logs, &clock},
      std::move(*tracker));
  captureTask_ = platform::async::detached([capture]() { return SessionCapture::run(capture); });

  SessionRecognition recognition{ch1_,   ch2_,         services_.transcriptionService, recogniser, asrSessionRef_,
                                 diag_,  startTime,    segmentsRef_,                   correctionOutputRef_,
                                 id_,    logs,         &clock};
  asrTask_ = platform::async::detached(
      [recognition = std::move(recognition)]() mutable { return SessionRecognition::run(std::move(recognition)); });

  const bool commitOnly = targetApp_.bundleID && !targetApp_.bundleID->empty() && services_.isCommitOnly &&
                          services_.isCommitOnly(targetApp_.bundleID);
  consumerTask_ = platform::async::spawn(executor(), [self, commitOnly]() { return self->consume(commitOnly); });
  if (injection_) {
    injectionTask_ = platform::async::detached([self, injection = std::move(*std::exchange(injection_, std::nullopt)),
                                                ch0 = ch0_]() mutable { return runInjection(self, std::move(injection), ch0); });
  }
}

double Session::uptimeSeconds() const {
  return std::chrono::duration<double>(services_.clock->now().time_since_epoch()).count();
}

void Session::emitCompletion(SessionResult result) {
  TAMSEL_CHECK(isCurrent(), "a session completes on its own executor");
  if (didComplete_) return;
  didComplete_ = true;
  if (!keptForUser_) forgetAwaiting();
  if (recordingKey_) {
    std::string text;
    bool submitted = false;
    std::string mode;
    std::visit(
        [&](const auto& outcome) {
          using Case = std::decay_t<decltype(outcome)>;
          if constexpr (std::is_same_v<Case, SessionResult::Aborted>) {
            mode = "aborted";
          } else if constexpr (std::is_same_v<Case, SessionResult::Failed>) {
            text = outcome.text;
            mode = "failed";
          } else if constexpr (std::is_same_v<Case, SessionResult::Cancelled>) {
            text = outcome.text;
            mode = "cancel";
          } else {
            text = outcome.text;
            submitted = outcome.submitted;
            mode = "commit";
          }
        },
        result.value);
    services_.recorder->complete(*recordingKey_, std::move(text), submitted, std::move(mode), targetApp_.pid,
                                 targetApp_.bundleID);
  }
  if (onComplete_) onComplete_(result);
}

Async<Session::State> Session::state() {
  co_await enter();
  co_return State{capture_,
                  asr_,
                  ime_,
                  recordingKey_,
                  didComplete_,
                  tearingDown_,
                  presentationHeld_,
                  captureTask_ || asrTask_ || consumerTask_ || meterTask_ || injectionTask_,
                  meterTask_.has_value(),
                  shouldRenderMarkedText_,
                  submitRequested_,
                  leftContextDecision_};
}

}  // namespace tamsel::app::coordination
