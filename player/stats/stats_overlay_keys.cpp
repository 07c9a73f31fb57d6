#include "player/stats/stats_overlay_keys.h"

#include <chrono>

#include "platform/base/check.h"
#include "platform/os/logger.h"

namespace tamsel::player {

using Level = StatsOverlayState::Level;

StatsOverlayKeys::StatsOverlayKeys(PlayerStats& stats, StatsOverlayState& state, Environment environment)
    : stats_(stats), state_(state), environment_(environment), alive_(std::make_shared<StatsOverlayKeys*>(this)) {
  TAMSEL_CHECK(environment_.clock && environment_.main);
  observer_ = state_.changes().observe([this](StatsOverlayState::Field field) {
    if (field == StatsOverlayState::Field::level) levelChanged();
  });
}

StatsOverlayKeys::~StatsOverlayKeys() {
  *alive_ = nullptr;
  state_.changes().remove(observer_);
}

double StatsOverlayKeys::now() const {
  return std::chrono::duration<double>(environment_.clock->now().time_since_epoch()).count();
}

void StatsOverlayKeys::appeared() {
  if (state_.level() != Level::off) stats_.start();
}

void StatsOverlayKeys::levelChanged() {
  if (state_.level() != Level::off)
    stats_.start();
  else
    stats_.stop();
  // A level shown only for a peek is never kept.
  if (!state_.persistKey() || state_.peeking() || !environment_.defaults) return;
  if (auto stored = environment_.defaults->set(std::string(StatsOverlayState::name(state_.level())), *state_.persistKey());
      !stored) {
    static platform::Logger log("org.tamsel.player", "stats");
    log.error("overlay level not kept: " + stored.error().description());
  }
}

bool StatsOverlayKeys::i(bool press, bool shifted) {
  if (press && shifted) {
    const Level next = state_.level() == Level::full ? Level::compact : Level::full;
    state_.setLevel(next);
    state_.setLastOn(next);
    return true;
  }
  if (press) {
    iDown_ = now();
    const std::uint64_t number = ++peekNumber_;
    if (state_.level() == Level::off) {
      const auto deadline = environment_.clock->now() + platform::Clock::durationOf(holdSeconds);
      environment_.clock->wakeAt(deadline, [alive = std::weak_ptr(alive_), main = environment_.main, number] {
        main->executor().post([alive, number] {
          if (auto self = alive.lock(); self && *self) (*self)->peek(number);
        });
      });
    }
    return true;
  }
  if (shifted || !iDown_) return false;
  const double pressed = *iDown_;
  iDown_.reset();
  ++peekNumber_;  // cancels the pending peek
  if (state_.peeking()) {
    state_.setPeeking(false);
    state_.setLevel(Level::off);
  } else if (now() - pressed < holdSeconds) {
    if (state_.level() != Level::off) {
      state_.setLastOn(state_.level());
      state_.setLevel(Level::off);
    } else {
      state_.setLevel(state_.lastOn());
    }
  }
  // A hold of a shown overlay changes nothing.
  return true;
}

void StatsOverlayKeys::peek(std::uint64_t number) {
  if (number != peekNumber_ || !iDown_) return;  // released, or pressed again, before the wait ended
  state_.setPeeking(true);
  state_.setLevel(Level::compact);
}

bool StatsOverlayKeys::fold(int n, bool alt) {
  if (state_.level() != Level::full || !alt || n < 1 || n > 7) return false;
  state_.toggleSection(n);
  return true;
}

bool StatsOverlayKeys::escape() {
  if (state_.level() == Level::off) return false;
  state_.setLevel(Level::off);
  return true;
}

std::optional<std::string> StatsOverlayKeys::copyText() const {
  if (state_.level() == Level::off) return std::nullopt;
  return stats_.text();
}

}  // namespace tamsel::player
