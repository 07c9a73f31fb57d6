#pragma once
// StatsOverlayKeys: what the overlay host does with its keys and its level, apart from the view kit
// that delivers them. A tap of "i" hides the overlay or brings back the last level, Shift-"i" switches
// between full and compact, holding "i" 0.3 s while off peeks at compact until the release, Escape
// hides it, Alt with a digit 1 to 7 folds a section of the full overlay, and the copy command takes the
// report of the current sample. Sampling runs exactly while the level is not off, and each new level
// is kept under the state's persistKey, except a level shown only for a peek.
//
// Main thread only. The peek waits on the injected clock; its wake is handed to the main actor and does
// nothing once the press was released or this object has gone.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/main_actor.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "player/stats/player_stats.h"
#include "player/stats/stats_overlay_state.h"

namespace tamsel::player {

class StatsOverlayKeys {
 public:
  static constexpr double holdSeconds = 0.3;  // a press this long is a hold, not a tap

  struct Environment {
    platform::Clock* clock = nullptr;                 // the hold's measure and the peek's wait
    platform::async::MainActor* main = nullptr;       // where the peek's wake runs
    platform::UserDefaults* defaults = nullptr;       // where the level is kept; none: it is not kept
  };

  StatsOverlayKeys(PlayerStats& stats, StatsOverlayState& state, Environment environment);
  ~StatsOverlayKeys();
  StatsOverlayKeys(const StatsOverlayKeys&) = delete;
  StatsOverlayKeys& operator=(const StatsOverlayKeys&) = delete;

  // The content appeared: sampling starts when the level is not off.
  void appeared();
  // A press or release of "i" (never a repeat); `shifted` when Shift is held or the characters are
  // "I". Whether the key was handled (an ignored one is left to other handlers).
  bool i(bool press, bool shifted);
  // Alt (`alt`) with the key of digit `n`: toggles section n of the full overlay; anything else is
  // ignored.
  bool fold(int n, bool alt);
  // Hides a shown overlay; ignored while off.
  bool escape();
  // What the copy command copies: the report of the current sample, or none while off.
  std::optional<std::string> copyText() const;

 private:
  void levelChanged();
  void peek(std::uint64_t number);
  double now() const;

  PlayerStats& stats_;
  StatsOverlayState& state_;
  Environment environment_;
  std::uint64_t observer_ = 0;
  std::optional<double> iDown_;  // when the current plain "i" press went down
  std::uint64_t peekNumber_ = 0;  // the pending peek's; a release or a new press voids it
  std::shared_ptr<StatsOverlayKeys*> alive_;  // cleared when this goes, so a late wake does nothing
};

}  // namespace tamsel::player
