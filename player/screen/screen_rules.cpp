#include "player/screen/screen_rules.h"

#include <algorithm>
#include <cmath>

namespace tamsel::player::screen {

bool transportVisible(const VisibilityInputs& in, double now) {
  if (in.airPlayPreparing || in.confirmVideoAirPlay || in.confirmCompatibilityVideoAirPlay || !in.hasEngine ||
      !in.playing || in.scrubbing || in.menuOpen)
    return true;
  if (!in.hovering) return false;
  return now - in.lastActivity < transportTimeout;
}

std::optional<std::string> screenMessage(const std::optional<std::string>& openError, const std::string& title,
                                         const PlaybackEngineState& state, bool hasEngine) {
  if (openError) return "Couldn't open " + title + ": " + *openError;
  if (state.kind == PlaybackEngineState::Kind::failed) return state.failure;
  if (hasEngine) return std::nullopt;
  if (!title.empty()) return "Opening " + title + "\u2026";
  return "Open a file to play it.";
}

std::string seekText(double shown) {
  const std::string sign = shown > 0 ? "+" : "\u2212";
  const double amount = std::fabs(shown);
  const auto whole = static_cast<long long>(amount);
  if (amount >= 60 && std::fmod(amount, 60) == 0) return sign + std::to_string(whole / 60) + " min";
  return sign + std::to_string(whole) + " s";
}

namespace {
std::uint64_t nextToken(const std::optional<SeekNote>& previous) { return previous ? previous->token + 1 : 1; }
}  // namespace

SeekNote seekNote(const std::optional<SeekNote>& previous, double delta, double now) {
  double shown = delta;
  if (previous && previous->seconds && now - previous->at < seekNoteJoin &&
      ((*previous->seconds > 0) == (delta > 0)))
    shown = *previous->seconds + delta;
  return {seekText(shown), shown, now, nextToken(previous)};
}

SeekNote plainNote(const std::optional<SeekNote>& previous, std::string text, double now) {
  return {std::move(text), std::nullopt, now, nextToken(previous)};
}

namespace {

// The single decimal digit the text is, or none (other scripts' digits and longer texts pass).
std::optional<int> digit(const std::string& text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return text[0] - '0';
  return std::nullopt;
}

}  // namespace

KeyAction keyAction(const KeyPress& press, const KeyConditions& when) {
  using K = KeyAction::Kind;
  using Key = KeyPress::Key;
  switch (press.key) {
    case Key::space:
      if (when.upNextShown && when.hasUpNext) return {K::playUpNext};
      return {K::togglePlay, 0, std::nullopt, true};
    case Key::left: return {K::seekBy, -5, std::nullopt, true};
    case Key::right: return {K::seekBy, 5, std::nullopt, true};
    case Key::down: return {K::seekBy, -60, std::nullopt, true};
    case Key::up: return {K::seekBy, 60, std::nullopt, true};
    case Key::escape:
      if (when.upNextShown) return {K::dismissUpNext};
      if (when.fullScreen) return {K::leaveFullScreen};
      return {K::pass};
    case Key::none: break;
  }
  const std::string& t = press.text;
  if (t == "m" || t == "M") return {K::toggleMute, 0, std::nullopt, true};
  if (t == "j" || t == "J") return {K::seekBy, -10, std::nullopt, true};
  if (t == "l" || t == "L") return {K::seekBy, 10, std::nullopt, true};
  if (t == "k" || t == "K") return {K::togglePlay, 0, std::nullopt, true};
  if (t == "s" || t == "S") {
    if (!press.modifiers && when.canSwapCaptions) return {K::swapCaptions, 0, "Lines swapped", true};
    return {K::pass};
  }
  if (t == ",") return {K::step, -1, "\u2190 1 frame", true};
  if (t == ".") return {K::step, 1, "1 frame \u2192", true};
  if (auto d = digit(t); d && !press.modifiers && when.duration)
    return {K::seekTo, *when.duration * *d / 10, std::to_string(*d * 10) + " %", true};
  return {K::pass};
}

double captionLift(double bottom, double from, double to, bool transportShown, const ScreenRect& bar,
                   const ScreenRect& chips) {
  if (!transportShown) return 0;
  std::optional<double> ceiling;
  for (const ScreenRect* obstacle : {&bar, &chips}) {
    const bool counts = obstacle->width > 0 && obstacle->height > 0 && from < obstacle->x + obstacle->width &&
                        obstacle->x < to;
    if (counts && (!ceiling || obstacle->y < *ceiling)) ceiling = obstacle->y;
  }
  if (!ceiling) return 0;
  return std::max(0.0, bottom - (*ceiling - 8));
}

}  // namespace tamsel::player::screen
