// The caret-side pill and the parked overlay follow the live session of each snapshot.
#include <algorithm>

#include "app/state/app_state.h"

namespace tamsel::app {
namespace {

bool isLive(const DictationSessionState& state) {
  using Kind = DictationSessionState::Kind;
  return state.kind == Kind::starting || state.kind == Kind::listening || state.kind == Kind::finalizing;
}

DictationIndicatorContent contentOf(const SessionPresentation& presentation) {
  DictationIndicatorContent content;
  using P = DictationIndicatorPhase::Kind;
  switch (presentation.indicatorPhase) {
    case SessionIndicatorPhase::listening: content.phase = {P::listening, false}; break;
    case SessionIndicatorPhase::markedText: content.phase = {P::markedText, false}; break;
    case SessionIndicatorPhase::finalizing: content.phase = {P::finalizing, presentation.submitPending}; break;
  }
  content.frequencyLevels = presentation.frequencyLevels;
  if (presentation.caret) {
    content.caretRect = presentation.caret->rect;
    switch (presentation.caret->source) {
      case ScreenCaretSource::accessibility: content.caretSource = "accessibility"; break;
      case ScreenCaretSource::imeComposition: content.caretSource = "ime-composition"; break;
      case ScreenCaretSource::fieldFrame: content.caretSource = "field-frame"; break;
    }
    content.fieldRect = presentation.caret->field;
  }
  content.caretObservationComplete = presentation.caretObservationComplete;
  return content;
}

std::optional<std::int32_t> processOf(const DictationSession& session) {
  return session.target ? session.target->processIdentifier : std::nullopt;
}

}  // namespace

void AppState::reconcileDictationIndicator(const RuntimeSnapshot& snapshot) {
  auto find = [&](const DictationSessionID& id) -> const DictationSession* {
    auto found = std::ranges::find(snapshot.sessions, id, &DictationSession::id);
    return found == snapshot.sessions.end() ? nullptr : &*found;
  };
  auto live = liveSession(snapshot.sessions, true);
  if (live && live->presentation && live->presentation->routeState == SessionRouteState::parked) {
    dictationIndicator_.tearDown();
    parkedDictationOverlay_.show(live->id, live->target, live->latestTranscript ? live->latestTranscript->text : "");
    return;
  }
  parkedDictationOverlay_.hide();
  const auto followed = dictationIndicator_.sessionID();
  if (live && live->presentation) {
    const DictationIndicatorContent content = contentOf(*live->presentation);
    if (followed == live->id) {
      dictationIndicator_.update(live->id, content);
      return;
    }
    // A follow-up session in the same application keeps the pill where it is.
    if (followed) {
      const DictationSession* previous = find(*followed);
      if (previous && isLive(previous->state) && processOf(*previous) == processOf(*live) &&
          dictationIndicator_.hasPanel() && !dictationIndicator_.hasEndingTask()) {
        textLog("INDICATOR CONTINUE: session=" + followed->rawValue.uuidString().substr(0, 8) + " -> " +
                live->id.rawValue.uuidString().substr(0, 8));
        dictationIndicator_.setSessionID(live->id);
        dictationIndicator_.startVisibilityMonitoring(live->id);
        dictationIndicator_.update(live->id, content);
        return;
      }
    }
    dictationIndicator_.begin(live->id, live->target, content);
    return;
  }
  if (!followed) return;
  const DictationSession* session = find(*followed);
  if (!session) {
    dictationIndicator_.end(*followed, DictationIndicatorDismissal::cancelled);
    return;
  }
  using Kind = DictationSessionState::Kind;
  switch (session->state.kind) {
    case Kind::committed: dictationIndicator_.end(*followed, DictationIndicatorDismissal::completed); return;
    case Kind::cancelled:
    case Kind::abandoned: dictationIndicator_.end(*followed, DictationIndicatorDismissal::cancelled); return;
    case Kind::failed: dictationIndicator_.end(*followed, DictationIndicatorDismissal::failed); return;
    case Kind::starting:
    case Kind::listening:
    case Kind::finalizing: return;
  }
}

}  // namespace tamsel::app
