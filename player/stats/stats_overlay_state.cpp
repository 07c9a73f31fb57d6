#include "player/stats/stats_overlay_state.h"

namespace tamsel::player {

std::string_view StatsOverlayState::name(Level level) {
  switch (level) {
    case Level::off: return "off";
    case Level::compact: return "compact";
    case Level::full: return "full";
  }
  return "off";
}

std::optional<StatsOverlayState::Level> StatsOverlayState::parseLevel(std::string_view text) {
  for (const Level level : {Level::off, Level::compact, Level::full})
    if (name(level) == text) return level;
  return std::nullopt;
}

StatsOverlayState::StatsOverlayState(const platform::UserDefaults& defaults, std::optional<std::string> persistKey)
    : developer_(defaults.boolForKey("stats.developer")), persistKey_(std::move(persistKey)) {
  if (!persistKey_) return;
  const auto stored = defaults.stringForKey(*persistKey_);
  const auto level = stored ? parseLevel(*stored) : std::nullopt;
  if (!level) return;
  level_ = *level;
  if (*level != Level::off) lastOn_ = *level;
}

void StatsOverlayState::toggleSection(int n) {
  auto folded = folded_;
  if (!folded.erase(n)) folded.insert(n);
  setFolded(std::move(folded));
}

}  // namespace tamsel::player
