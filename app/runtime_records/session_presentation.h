#pragma once
// SessionPresentation: how one dictation is to be shown — its key gesture, route, indicator phase,
// pending submit, live band levels and where its caret is. The coordinator keeps one per live
// session and reports every change; the runtime carries it to the dictation indicator.
#include <optional>
#include <string_view>

#include "app/capture/audio_frequency_levels.h"

namespace tamsel::app {

// The dictation-key gesture of a session: `held` (key down, not yet push-to-talk), `pushToTalk`
// (held past the threshold; a release finalises), `locked` (hands-free after a tap),
// `lockedOptionHeld` (the key is down again while locked), `released` (finalising).
enum class DictationGesture { held, pushToTalk, locked, lockedOptionHeld, released };
// The name written in logs: the case name.
std::string_view name(DictationGesture gesture);

// Whether the session's input-method route is bound (`active`) or waits for the input method
// (`parked`, shown by the parked-dictation overlay instead of the caret indicator).
enum class SessionRouteState { active, parked };

// `markedText`: provisional text is showing in the target.
enum class SessionIndicatorPhase { listening, markedText, finalizing };

// Screen points; the origin and y direction are the ones the coordinator writes and the indicator
// reads (bottom-left of the primary screen, y up). Carried unchanged.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// `accessibility`: read (possibly corrected or estimated) through Accessibility; `imeComposition`:
// the input method's marked-text rectangle; `fieldFrame`: no caret was found, the field's frame
// stands in.
enum class ScreenCaretSource { accessibility, imeComposition, fieldFrame };

struct ScreenCaret {
  ScreenRect rect;
  ScreenCaretSource source = ScreenCaretSource::accessibility;
  std::optional<ScreenRect> field;  // the focused field's frame, when known
  bool operator==(const ScreenCaret&) const = default;
};

struct SessionPresentation {
  DictationGesture gesture = DictationGesture::held;
  SessionRouteState routeState = SessionRouteState::active;
  SessionIndicatorPhase indicatorPhase = SessionIndicatorPhase::listening;
  bool submitPending = false;  // a Return follows the commit
  capture::AudioFrequencyLevels frequencyLevels;
  std::optional<ScreenCaret> caret;  // none while unknown or hidden
  bool caretObservationComplete = false;  // the caret was looked for at least once
  bool operator==(const SessionPresentation&) const = default;
};

}  // namespace tamsel::app
