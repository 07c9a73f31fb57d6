#pragma once
// StatsOverlayHost: lays the statistics panel over the top-trailing corner of a view (the player
// screen), starts and stops sampling with the level, keeps the level, and takes the overlay's keys
// from that view: "i" (tap, hold to peek, Shift-i), Alt with the key of a digit 1 to 7 (matched by
// key code: Alt+digit types no character on Linux layouts), Escape and the copy shortcut (Ctrl+C: the
// report of the current sample onto the clipboard). Its OptionKeyWatcher sets the state's `sources`
// while Alt is held. statsOverlay() makes none unless both the sampler and the state are given.
//
// The panel comes from the environment's factory while the level is not off, and goes when it turns
// off; the host places it 54 points from the top and 16 from the trailing edge, no taller than the
// view minus 70 points and the bottom inset (scaled as the level's effective scale says). It enters
// and leaves with a fade and a 6-point drop, and a switch between compact and full moves its height,
// ease-out over 0.18 s, stepped on the injected clock.
// Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>

#include "player/stats/stats_overlay_keys.h"

class QKeyEvent;
class QWidget;

namespace tamsel::player::stats_views {

// Follows Alt through the application's event filter: the press and release of Alt itself and the
// modifiers of every other key event; a window switch (the release may go elsewhere) reads as up.
class OptionKeyWatcher final : public QObject {
 public:
  explicit OptionKeyWatcher(std::function<void(bool held)> changed, QObject* parent = nullptr);
  ~OptionKeyWatcher() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(bool)> changed_;
};

class StatsOverlayHost final : public QObject {
 public:
  // The panel for a sampler and a state, made as a child of `parent` (the statistics panel).
  using PanelFactory = std::function<QWidget*(PlayerStats& stats, StatsOverlayState& state, QWidget* parent)>;
  struct Environment {
    StatsOverlayKeys::Environment keys;
    PanelFactory panel;
  };
  static constexpr int topInset = 54, trailingInset = 16, bottomInset = 16, heightMargin = 70;
  static constexpr double transitionSeconds = 0.18;
  static constexpr double transitionDrop = 6;  // points: where the panel enters from and leaves to

  StatsOverlayHost(QWidget& content, PlayerStats& stats, StatsOverlayState& state, Environment environment);
  ~StatsOverlayHost() override;

  // The shown panel; none while off (a leaving one may still be fading out).
  QWidget* panel() const { return panel_; }
  // Content pixels at the bottom the full panel leaves free (the content's own controls, such as a
  // player's chips and bar); the panel stops at least bottomInset + heightMargin above the bottom.
  void setBottomReserve(int pixels);
  // Whether a panel is still entering or leaving.
  bool moving() const { return !transitions_.empty() || resizing_; }
  StatsOverlayKeys& keys() { return keys_; }
  // The full level is drawn at max(scale × 0.8, 1), the compact one at the scale itself.
  static double effectiveScale(StatsOverlayState::Level level, double scale);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool key(QKeyEvent& event, bool press);
  void levelChanged();
  void place();
  int bottomReserve_ = 0;
  struct Transition {
    QPointer<QWidget> panel;
    double start = 0;
    bool entering = true;
  };
  void begin(QWidget& panel, bool entering);
  void frame();
  double now() const;

  QWidget& content_;
  PlayerStats& stats_;
  StatsOverlayState& state_;
  PanelFactory factory_;
  StatsOverlayKeys keys_;
  OptionKeyWatcher watcher_;
  StatsOverlayKeys::Environment timing_;  // the clock and main actor the transitions step on
  QPointer<QWidget> panel_;
  std::vector<Transition> transitions_;
  struct Resize {
    int from = 0;  // the height when the level switched
    double start = 0;
  };
  std::optional<Resize> resizing_;
  StatsOverlayState::Level level_ = StatsOverlayState::Level::off;  // the level last laid out
  bool framePending_ = false;
  std::shared_ptr<StatsOverlayHost*> alive_;  // cleared when the host goes, so a late frame does nothing
  std::uint64_t observer_ = 0;
};

// The host over `content` when both the sampler and the state are there; none otherwise (no overlay,
// no keys, no copy, no watcher).
std::unique_ptr<StatsOverlayHost> statsOverlay(QWidget& content, PlayerStats* stats, StatsOverlayState* state,
                                               StatsOverlayHost::Environment environment);

}  // namespace tamsel::player::stats_views
