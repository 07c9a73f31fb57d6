// ResidentDictationCoordinator: the dictation key's gestures. Each handler answers whether the tap
// swallows the key; a key-down that starts a dictation passes, and the launch waits for the
// deferred start on a later turn of the main actor. The focused field is read off the main actor,
// which goes on hearing the key (a release during a slow read ends the dictation as usual), and the
// dictation's route waits for the answer.
#include <cmath>

#include "app/coordination/resident_coordinator.h"
#include "app/coordination/setup_presentation.h"
#include "app/runtime_records/shutdown.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using Case = HotkeyState<std::shared_ptr<Session>>::Case;

DictationGesture ResidentDictationCoordinator::gestureState(const SessionRef& session) const {
  if (!hotkeyState_.session() || !session || (*hotkeyState_.session())->id() != session->id()) return DictationGesture::released;
  switch (hotkeyState_.which()) {
    case Case::held: return DictationGesture::held;
    case Case::pushToTalk: return DictationGesture::pushToTalk;
    case Case::locked: return DictationGesture::locked;
    case Case::lockedOptionHeld: return DictationGesture::lockedOptionHeld;
    case Case::idle: break;
  }
  return DictationGesture::released;
}

TargetApp ResidentDictationCoordinator::frontmostTarget() const { return TargetApp(setup_.workspace.frontmostApplication()); }

bool ResidentDictationCoordinator::targetIsFrontmost() const {
  std::optional<std::int32_t> front;
  if (auto app = setup_.workspace.frontmostApplication()) front = app->processIdentifier;
  const std::optional<std::int32_t> target = targetApp_ ? targetApp_->pid : std::nullopt;
  return front == target;
}

bool ResidentDictationCoordinator::targetIsThisApplication(const TargetApp& target) const {
  return target.bundleID == setup_.ownBundleID;
}

bool ResidentDictationCoordinator::handleROptDown(bool shiftHeld, double at) {
  emit(TamselResidentCoordinatorEvent::Hotkey{true});
  switch (hotkeyState_.which()) {
    case Case::locked: {
      const SessionRef session = *hotkeyState_.session();
      hotkeyState_ = HotkeyState<SessionRef>::lockedOptionHeld(session);
      sessionPresentations_.updateGesture(session->id(), DictationGesture::lockedOptionHeld);
      return true;
    }
    case Case::held:
    case Case::pushToTalk:
    case Case::lockedOptionHeld:
      return false;
    case Case::idle:
      break;
  }
  // A hand-off to an input method that has gone cannot end in a field: it ends now, its text kept,
  // and this press dictates (into the Scratchpad until an input method is back).
  if (finalizingSession_ && !isStopping_ && !setup_.imeConnected() &&
      !(finalizingSession_->textPresentation() && SetupPresentation::is(*finalizingSession_->textPresentation()))) {
    releaseFinalizing(finalizingSession_, "ended at the next key press: Tamsel Input is not connected; its text is kept");
  }
  const bool eligibleInput = hasEligibleInputDevice();
  if (finalizingSession_ || !conversePredecessors_.empty() || !modelReady_ || !eligibleInput || isStopping_) {
    auto flag = [](bool on) { return on ? "true" : "false"; };
    info(std::string("Dictation request ignored: modelReady=") + flag(modelReady_) + " eligibleInput=" + flag(eligibleInput) +
         " finalizing=" + flag(finalizingSession_ != nullptr) + " predecessors=" + std::to_string(conversePredecessors_.size()) +
         " stopping=" + flag(isStopping_));
    if (preferences_.soundEffectsEnabled) setup_.cues.startFailure();
    if (!modelReady_ && !isStopping_) setup_.notifications.post(modelNotReadyNotification);
    return true;
  }

  const TargetApp target = frontmostTarget();
  if (!(targetIsThisApplication(target) && setup_.setupHearing())) {
    const bool enabled = setup_.inputMethod.isEnabled() || setup_.inputMethod.refreshState();
    const bool waitsForLogout = enabled && setup_.inputMethod.needsLogout();
    if (!enabled || waitsForLogout) {
      info(waitsForLogout ? "Dictation request ignored: Tamsel Input waits for a logout"
                          : "Dictation request ignored: Tamsel Input is not enabled");
      if (preferences_.soundEffectsEnabled) setup_.cues.startFailure();
      setup_.notifications.post(inputMethodNeedsApprovalNotification);
      return true;
    }
  }

  const SessionRef session = makeSession(target, capture::CaptureOrigin{capture::CaptureOrigin::Microphone{}});
  targetApp_ = target;
  setListening(shiftHeld);
  if (shiftHeld) text("LISTEN start session=" + shortID(session->id()));
  hotkeyState_ = HotkeyState<SessionRef>::held(session);
  holdDownTimestamp_ = at;
  startPendingTimer(session);
  const double cueLength = preferences_.soundEffectsEnabled ? setup_.cues.recordingStarted() : 0.0;
  text("START SOUND: session=" + shortID(session->id()) + (cueLength > 0 ? " played" : " off"));
  setup_.main.queue().async([weak = weak_from_this(), session, cueLength] {
    if (auto self = weak.lock()) self->deferredStart(session, cueLength);
  });
  return false;
}

void ResidentDictationCoordinator::deferredStart(const SessionRef& session, double cueLength) {
  if (!hotkeyState_.session() || (*hotkeyState_.session())->id() != session->id()) return;
  volumeDucker_.begin(preferences_, std::min(cueLength, 0.3));
  restartMaximumDuration(session);
  launch(session, nullptr, true);
}

Async<std::optional<field::AXFocusedField>> ResidentDictationCoordinator::readFieldWithin(std::optional<std::int32_t> pid) {
  auto answer = std::make_shared<std::optional<field::AXFocusedField>>();
  field::AXContext* ax = &setup_.ax;
  auto reading = Shutdown::wait(setup_.main, setup_.clock, fieldAtPressLimit, [ax, pid, answer]() -> Async<void> {
    auto read = ax->axReadFocusedField(pid);
    *answer = co_await read;
  });
  if (co_await reading) co_return std::move(*answer);
  text("AXCTX: the focused field gave no answer within " +
       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(fieldAtPressLimit).count()) +
       " ms; read as unknown");
  co_return std::nullopt;
}

Async<std::optional<field::AXFocusedField>> ResidentDictationCoordinator::readFieldAtPress(SessionRef session) {
  const platform::Uuid id = session->id();
  auto reading = readFieldWithin(session->targetApp().pid);
  auto answer = co_await reading;
  if (!answer) {
    text("DICTATE session=" + shortID(id) + ": dictating without the field's context");
    co_return field::AXFocusedField{};
  }
  field::AXFocusedField field = std::move(*answer);
  if (!field.secure) {
    if (field.focus) sessionFocusTargets_[id] = *field.focus;
    co_return field;
  }
  text("DICTATE refused session=" + shortID(id) + ": the focused field is a password field");
  if (preferences_.soundEffectsEnabled) setup_.cues.startFailure();
  setup_.notifications.post(passwordFieldRefusedNotification, {{"app", noticeName(session->targetApp())}});
  if (hotkeyState_.session() && (*hotkeyState_.session())->id() == id) {
    beginTerminating(session, false);
    scheduleEnd(session, SessionEndAction::abort());
  } else {
    // Released (or ended otherwise) during the read: its end waits for this launch, and a commit
    // would type into the password field. Aborted first, the end finds it complete.
    co_await session->abort();
  }
  co_return std::nullopt;
}

void ResidentDictationCoordinator::startPendingTimer(const SessionRef& session) {
  if (pendingTimer_) {
    pendingTimer_->cancel();
    retire(*std::exchange(pendingTimer_, std::nullopt));
  }
  pendingTimer_ = platform::async::spawn(setup_.main.executor(), [weak = weak_from_this(), session,
                                                                   clock = &setup_.clock]() -> Async<void> {
    auto sleeping = platform::async::sleep(pushToTalkDelay, *clock);
    if (!co_await sleeping) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    const auto& state = self->hotkeyState_;
    if (state.which() == Case::held && (*state.session())->id() == session->id()) {
      self->hotkeyState_ = HotkeyState<SessionRef>::pushToTalk(session);
      self->sessionPresentations_.updateGesture(session->id(), DictationGesture::pushToTalk);
    }
  });
}

bool ResidentDictationCoordinator::handleROptUp(double at) {
  emit(TamselResidentCoordinatorEvent::Hotkey{false});
  if (consumeNextROptUp_) {
    consumeNextROptUp_ = false;
    return true;
  }
  if (hotkeyState_.which() == Case::pushToTalk && holdDownTimestamp_ <= at && at - holdDownTimestamp_ < 0.3) {
    const SessionRef session = *hotkeyState_.session();
    const auto ms = static_cast<long long>(std::floor((at - holdDownTimestamp_) * 1000.0));
    text("HOTKEY: a tap of " + std::to_string(ms) + " ms handled after the push-to-talk timer; hands-free session=" +
         shortID(session->id()));
    hotkeyState_ = HotkeyState<SessionRef>::held(session);
  }
  switch (hotkeyState_.which()) {
    case Case::held: {
      const SessionRef session = *hotkeyState_.session();
      if (pendingTimer_) pendingTimer_->cancel();
      hotkeyState_ = HotkeyState<SessionRef>::locked(session);
      sessionPresentations_.updateGesture(session->id(), DictationGesture::locked);
      observe(LessonEvent::started(listening_ ? LessonEvent::Start::alwaysListening : LessonEvent::Start::tap));
      return false;
    }
    case Case::pushToTalk:
    case Case::lockedOptionHeld: {
      const SessionRef session = *hotkeyState_.session();
      observe(listening_ ? LessonEvent::of(LessonEvent::Kind::stoppedListening) : LessonEvent::committed(false));
      beginFinalizing(session, false);
      scheduleEnd(session, SessionEndAction::commit(false));
      return true;
    }
    case Case::locked:
    case Case::idle:
      break;
  }
  return false;
}

bool ResidentDictationCoordinator::handleRCmdDown() {
  if (hotkeyState_.which() != Case::pushToTalk) return false;
  const SessionRef session = *hotkeyState_.session();
  hotkeyState_ = HotkeyState<SessionRef>::locked(session);
  sessionPresentations_.updateGesture(session->id(), DictationGesture::locked);
  consumeNextROptUp_ = true;
  observe(LessonEvent::of(LessonEvent::Kind::switchedToHandsFree));
  return true;
}

bool ResidentDictationCoordinator::handleEscape(bool optionHeld) {
  const Case state = hotkeyState_.which();
  if (state == Case::idle) return false;
  if (state == Case::locked && !optionHeld && !targetIsFrontmost()) return false;
  const SessionRef session = *hotkeyState_.session();
  beginTerminating(session, false);
  observe(LessonEvent::of(LessonEvent::Kind::cancelled));
  scheduleEnd(session, state == Case::held ? SessionEndAction::abort() : SessionEndAction::cancel());
  return true;
}

bool ResidentDictationCoordinator::handleEnter(bool shiftHeld) {
  if (hotkeyState_.which() == Case::locked) {
    if (!targetIsFrontmost()) return false;
    const SessionRef session = *hotkeyState_.session();
    if (shiftHeld || listening_) {
      observe(LessonEvent::of(LessonEvent::Kind::continued));
      converse(session, true);
      return true;
    }
    observe(LessonEvent::committed(true));
    beginFinalizing(session, true);
    scheduleEnd(session, SessionEndAction::commit(true));
    return true;
  }
  const SessionRef finalizing = finalizingSession_;
  if (!finalizing || !targetIsFrontmost()) return false;
  auto gate = lateSubmitGates_.find(finalizing->id());
  if (gate == lateSubmitGates_.end()) return false;
  switch (gate->second.handleEnter(finalizing->id())) {
    case ime_model::LateSubmitDecisionGate::EnterDisposition::passThrough:
      return false;
    case ime_model::LateSubmitDecisionGate::EnterDisposition::alreadyClaimedAndSwallow:
      return true;
    case ime_model::LateSubmitDecisionGate::EnterDisposition::claimedAndSwallow:
      break;
  }
  sessionPresentations_.update(finalizing->id(), [](SessionPresentation& p) {
    p.gesture = DictationGesture::released;
    p.indicatorPhase = SessionIndicatorPhase::finalizing;
    p.submitPending = true;
  });
  runAuxiliary([finalizing]() -> Async<void> { co_await finalizing->requestSubmit(); });
  if (preferences_.soundEffectsEnabled) setup_.cues.commitSubmit();
  return true;
}

bool ResidentDictationCoordinator::claimsSubmitKeys() const {
  return hotkeyState_.which() != Case::idle || finalizingSession_ != nullptr;
}

void ResidentDictationCoordinator::handleOtherKey(std::uint16_t keyCode) {
  if (hotkeyState_.which() != Case::held) return;
  const SessionRef session = *hotkeyState_.session();
  text("DICTATE typing within the tap window session=" + shortID(session->id()) + " keyCode=" + std::to_string(keyCode) +
       ": aborted, key passed through");
  beginTerminating(session, false);
  scheduleEnd(session, SessionEndAction::abort());
}

}  // namespace tamsel::app::coordination
