// ResidentDictationCoordinator: making and launching a session. The launch registers it, announces
// it to the runtime and starts it; the session's callbacks bring its finalizing, undelivered text
// and completion back to the main actor. Also the maximum-duration timer of the gesture session.
#include "app/coordination/resident_coordinator.h"
#include "app/coordination/setup_presentation.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using Case = HotkeyState<std::shared_ptr<Session>>::Case;

ResidentDictationCoordinator::SessionRef ResidentDictationCoordinator::makeSession(const TargetApp& target,
                                                                                  capture::CaptureOrigin origin) {
  Session::Parameters p;
  const auto* continuation = std::get_if<capture::CaptureOrigin::Continuation>(&origin.value);
  p.id = continuation ? continuation->handoff->sessionID : platform::Uuid::random();
  p.targetApp = target;
  p.captureOrigin = std::move(origin);
  const bool ownApplication = targetIsThisApplication(target);
  const bool practising = ownApplication && setup_.setupHearing();
  if (practising) {
    p.textPresentation = std::make_shared<SetupPresentation>(setup_.ownBundleID);
  } else {
    p.textPresentation = setup_.presentation;
  }
  p.forReport = ownApplication && !practising && setup_.firstResponderRecordsForReport();
  const platform::Uuid id = p.id;
  // The completion plays a practice dictation back; the session itself is not kept by its callback.
  auto made = std::make_shared<std::weak_ptr<Session>>();
  const Weak weak = weak_from_this();
  platform::async::MainActor* main = &setup_.main;
  p.sealLateSubmitDecision = [weak, main](platform::Uuid sessionID, bool) -> Async<std::optional<bool>> {
    co_await main->enter();
    auto self = weak.lock();
    if (!self) co_return std::nullopt;
    auto gate = self->lateSubmitGates_.find(sessionID);
    if (gate == self->lateSubmitGates_.end()) co_return std::nullopt;
    co_return gate->second.seal(sessionID);
  };
  p.awaitFocusReturn = [weak, main](platform::Uuid sessionID) -> Async<void> {
    co_await main->enter();
    std::optional<Task<void>> returning;
    if (auto self = weak.lock()) {
      if (auto found = self->focusReturns_.find(sessionID); found != self->focusReturns_.end()) returning = found->second;
    }
    if (returning) co_await returning->value();
  };
  const std::string appName = noticeName(target);
  platform::session::NotificationCenter* notifications = &setup_.notifications;
  // "journal" names the dictation's entry among the texts awaiting delivery, which the keeper removes.
  p.onUndelivered = [main, notifications, appName, id](const std::string& text) {
    main->queue().async([notifications, appName, text, journal = id.uuidString()] {
      notifications->post(dictationUndeliveredNotification, {{"text", text}, {"app", appName}, {"journal", journal}});
    });
  };
  p.onFirstNonEmptyMarkedText = [weak, main](const platform::Uuid& sessionID) {
    main->queue().async([weak, sessionID] {
      auto self = weak.lock();
      if (!self) return;
      self->observe(LessonEvent::of(LessonEvent::Kind::spoke));
      self->sessionPresentations_.update(sessionID, [](SessionPresentation& presentation) {
        if (presentation.indicatorPhase != SessionIndicatorPhase::finalizing) presentation.indicatorPhase = SessionIndicatorPhase::markedText;
      });
    });
  };
  const EventSink sink = setup_.eventSink;
  p.onFinalizing = [weak, main, sink, id](const capture::EndMode& mode) {
    sink(TamselResidentCoordinatorEvent{TamselResidentCoordinatorEvent::SessionFinalizing{id}});
    main->queue().async([weak, id, mode] {
      auto self = weak.lock();
      if (!self) return;
      const bool commit = mode.kind == capture::EndMode::Kind::commit;
      // Every commit seals a gate: a session ended without beginFinalizing (a converse, an end
      // alone) gets an open one, before its seal, which comes after the drain and the engine's finish.
      if (commit && !self->lateSubmitGates_.contains(id)) self->lateSubmitGates_[id].begin(id, false);
      self->applyReleasedPresentation(id, commit, commit && mode.submit);
      if (!self->preferences_.soundEffectsEnabled) return;
      if (!commit) {
        // A session that a follow ended goes quietly: the dictation goes on in its continuation.
        if (!self->quietEnds_.erase(id)) self->setup_.cues.cancel();
      } else if (mode.submit) {
        self->setup_.cues.commitSubmit();
      } else {
        self->setup_.cues.commit();
      }
    });
  };
  auto continuationOfStream = completionContinuation_;
  p.onComplete = [weak, main, sink, continuationOfStream, made, practising](const SessionResult& result) {
    const TamselManagedSessionCompletion completion = completionOf(result);
    SessionRef practice = practising ? made->lock() : nullptr;
    main->queue().async([weak, sink, continuationOfStream, completion, practice, transcript = result.transcript()] {
      auto self = weak.lock();
      if (self) {
        self->recordHarnessTranscript(completion.id(), transcript);
        self->sessionFocusTargets_.erase(completion.id());
        self->focusReturns_.erase(completion.id());
        const auto* committed = std::get_if<TamselManagedSessionCompletion::Committed>(&completion.value);
        self->applyReleasedPresentation(completion.id(), committed != nullptr, committed && committed->submitted);
      }
      sink(TamselResidentCoordinatorEvent{TamselResidentCoordinatorEvent::SessionCompleted{completion}});
      if (self && std::holds_alternative<TamselManagedSessionCompletion::Failed>(completion.value) &&
          self->preferences_.soundEffectsEnabled)
        self->setup_.cues.startFailure();
      if (self && practice && std::holds_alternative<TamselManagedSessionCompletion::Committed>(completion.value))
        self->playBackSetupDictation(practice);
      if (continuationOfStream) continuationOfStream->yield(completion.id());
    });
  };
  auto session = Session::make(setup_.sessionServices, std::move(p));
  *made = session;
  return session;
}

void ResidentDictationCoordinator::applyReleasedPresentation(const platform::Uuid& id, bool commit, bool submit) {
  sessionPresentations_.update(id, [commit, submit](SessionPresentation& presentation) {
    presentation.gesture = DictationGesture::released;
    if (commit) {
      presentation.indicatorPhase = SessionIndicatorPhase::finalizing;
      presentation.submitPending = submit || presentation.submitPending;
    }
  });
}

TamselManagedSessionStart ResidentDictationCoordinator::launch(const SessionRef& session, const SessionRef& predecessor,
                                                               bool inheritCaret) {
  SessionPresentation presentation;
  presentation.gesture = gestureState(session);
  presentation.routeState = SessionRouteState::active;
  presentation.indicatorPhase = SessionIndicatorPhase::listening;
  presentation.frequencyLevels = setup_.audioEngine->frequencyLevels();
  if (inheritCaret && predecessor) {
    if (const auto* before = sessionPresentations_.find(predecessor->id())) {
      presentation.caret = before->caret;
      presentation.caretObservationComplete = before->caretObservationComplete;
    }
  }
  sessionPresentations_.insert(session->id(), presentation);
  auto live = liveSessionIDs_;
  live.insert(session->id());
  setLiveSessionIDs(std::move(live));
  const TargetApp& target = session->targetApp();
  const TamselManagedSessionStart start{session->id(), DictationTarget{target.pid, target.bundleID, target.name}, presentation};
  info("Gesture transition session=" + session->id().uuidString() + " idle->" + std::string(name(presentation.gesture)));
  emit(TamselResidentCoordinatorEvent::SessionStarted{start});
  startTranscriptObservation(session);
  auto task = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), session,
                                                              predecessor]() -> Async<void> {
    auto self = weak.lock();
    if (!self) co_return;
    auto launching = self->runLaunchTask(session, predecessor);
    co_await launching;
    // Also when the launch ended early: a start-up left behind would keep the device and pack
    // commands answering that a session is active.
    self->sessionStartupTasks_.erase(session->id());
  });
  if (!task.isFinished()) sessionStartupTasks_.emplace(session->id(), std::move(task));
  return start;
}

Async<void> ResidentDictationCoordinator::runLaunchTask(SessionRef session, SessionRef predecessor) {
  const platform::Uuid id = session->id();
  auto concerns = [&] {
    auto same = [&](const SessionRef& other) { return other && other->id() == id; };
    if (hotkeyState_.session() && same(*hotkeyState_.session())) return true;
    if (same(finalizingSession_)) return true;
    return std::any_of(conversePredecessors_.begin(), conversePredecessors_.end(), same);
  };
  if (isStopping_ || !concerns()) co_return;
  std::optional<platform::async::Task<void>> route;
  if (predecessor) {
    startPresentationObservation(session);
    claimContinuationRoute(session, predecessor);
  } else {
    route = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), session]() -> Async<void> {
      auto self = weak.lock();
      if (!self) co_return;
      // Until the field has answered no route is sent: the words wait, as for an input method
      // that has not bound its field yet, and none reaches a password field.
      auto reading = self->readFieldAtPress(session);
      auto field = co_await reading;
      if (!field) co_return;
      std::optional<field::InsertionContext> insertion = std::move(field->context);
      // The practice field needs no input method.
      const bool practice = session->textPresentation() && SetupPresentation::is(*session->textPresentation());
      if (self->setup_.inputMethod.activate && !practice) {
        auto activating = self->setup_.inputMethod.activate();
        (void)co_await activating;
      }
      const auto bound = co_await session->routeDidBecomeActive(insertion);
      if (!self->sessionPresentations_.find(session->id())) co_return;
      self->reportRoute(session, bound);
      self->info("Caret observation armed after IME route acknowledgement session=" + session->id().uuidString() +
                 " bound=" + (bound && !bound->empty() ? "true" : "false"));
      self->startPresentationObservation(session);
    });
  }
  std::optional<std::string> language;
  if (preferences_.selectedLanguages.size() == 1) language = preferences_.selectedLanguages[0];
  co_await session->start(language, preferences_.animationBudgetMs);
  if (route) co_await route->value();
}

void ResidentDictationCoordinator::restartMaximumDuration(const SessionRef& session) {
  if (maximumDurationTask_) {
    maximumDurationTask_->cancel();
    retire(*std::exchange(maximumDurationTask_, std::nullopt));
  }
  maximumDurationTask_ = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), session,
                                                                          clock = &setup_.clock]() -> Async<void> {
    auto sleeping = platform::async::sleep(maximumDuration, *clock);
    if (!co_await sleeping) co_return;
    auto self = weak.lock();
    if (!self || !self->hotkeyState_.session() || (*self->hotkeyState_.session())->id() != session->id()) co_return;
    if (self->listening_ && self->hotkeyState_.which() == Case::locked) {
      self->converse(session, false);
      co_return;
    }
    self->info("Ending dictation at five-minute maximum session duration");
    self->beginFinalizing(session, false);
    self->scheduleEnd(session, SessionEndAction::commit(false));
  });
}

}  // namespace tamsel::app::coordination
