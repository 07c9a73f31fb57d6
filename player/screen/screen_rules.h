#pragma once
// The player screen's decisions as plain values, so they are tested without a widget: when the
// transport shows, which message the screen gives, the compact-screen rule, the seek note and its
// accumulation, and what a key press does. Times are seconds on the screen's clock.
#include <cstdint>
#include <optional>
#include <string>

#include "player/captions/views/caption_placement.h"
#include "player/playback/engine_records.h"

namespace tamsel::player::screen {

// The smallest the player's window lets its screen be (its minimum size): every control, notice and
// line is laid out to show whole down to it.
inline constexpr int smallestScreenWidth = 480, smallestScreenHeight = 300;

// The screen counts as compact below 800 points wide or 360 high.
constexpr bool isCompactScreen(double width, double height) { return width < 800 || height < 360; }

// The layout margins the overlay grid draws (each line's leading or top edge): 10 / 32 points in at the
// sides and the top, 4 / 34 points above the bottom.
struct GridLines {
  double left, right, top, bottom;
  bool operator==(const GridLines&) const = default;
};
constexpr GridLines gridLines(double width, double height) {
  const bool compact = isCompactScreen(width, height);
  const double margin = compact ? 10 : 32, bottom = compact ? 4 : 34;
  return {margin, width - margin, margin, height - bottom};
}

// How far the caption block (its bottom edge and its left and right edges) is lifted so that it ends
// 8 points above the highest of the bar and the chips row that spans it; 0 while the transport is
// hidden, and for an empty frame or one beside the block.
using ScreenRect = captions_views::Rect;
double captionLift(double bottom, double from, double to, bool transportShown, const ScreenRect& bar,
                   const ScreenRect& chips);

struct VisibilityInputs {
  bool airPlayPreparing = false;
  bool confirmVideoAirPlay = false;
  bool confirmCompatibilityVideoAirPlay = false;
  bool hasEngine = false;
  bool playing = false;
  bool scrubbing = false;
  bool menuOpen = false;
  bool hovering = false;
  double lastActivity = 0;
};
// Anything but plain playback keeps the transport up; in plain playback it shows for 3.0 s after the
// last input while the pointer is over the screen (3.0 exactly hides), and not at all once it left.
bool transportVisible(const VisibilityInputs& in, double now);
inline constexpr double transportTimeout = 3.0;
inline constexpr double transportRefreshInterval = 0.5;

// The centred message: an open error, a failed state, nothing while an engine plays, "Opening …",
// or the empty screen's prompt.
std::optional<std::string> screenMessage(const std::optional<std::string>& openError, const std::string& title,
                                         const PlaybackEngineState& state, bool hasEngine);

struct SeekNote {
  std::string text;
  std::optional<double> seconds;  // none for a plain note
  double at = 0;
  std::uint64_t token = 0;
  bool operator==(const SeekNote&) const = default;
};
inline constexpr double seekNoteJoin = 0.8;   // presses closer than this add up
inline constexpr double seekNoteShown = 1.1;  // a note goes this long after it was set
// "+5 s", "−10 s", "+1 min", "+65 s".
std::string seekText(double shown);
SeekNote seekNote(const std::optional<SeekNote>& previous, double delta, double now);
SeekNote plainNote(const std::optional<SeekNote>& previous, std::string text, double now);

// A key press as the bindings see it: a named key, or the text it produced.
struct KeyPress {
  enum class Key { none, space, escape, left, right, up, down };
  Key key = Key::none;
  std::string text;          // the produced characters (UTF-8), for the character bindings
  bool modifiers = false;    // any modifier key held
};
struct KeyConditions {
  bool upNextShown = false;
  bool hasUpNext = false;
  bool canSwapCaptions = false;
  std::optional<double> duration;  // of the engine's title; none without an engine or before it is known
  bool fullScreen = false;
};
struct KeyAction {
  enum class Kind { pass, playUpNext, togglePlay, toggleMute, seekBy, seekTo, swapCaptions, step, dismissUpNext,
                    leaveFullScreen };
  Kind kind = Kind::pass;
  double amount = 0;                // seconds for seekBy and seekTo, frames for step
  std::optional<std::string> note;  // a plain note to show (seek notes come from seekBy)
  bool markActivity = false;
  bool operator==(const KeyAction&) const = default;
};
// Space is bound here once: the up-next card's play when it is shown and offered, else togglePlay.
KeyAction keyAction(const KeyPress& press, const KeyConditions& when);

}  // namespace tamsel::player::screen
