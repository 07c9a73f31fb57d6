#pragma once
// Playhead: the leading part of the transport bar: the elapsed time, the Scrubber and, on a large
// screen, the duration button that cycles the label between the total time, the time left and the
// clock time at which the title ends. The choice is kept under "player.durationLabel" in the standard
// defaults, so every player window and the next launch show it. While the user drags, the shown time
// follows the scrubber; the model seeks once, when the drag ends.
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "player/model/player_model.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tamsel::player::screen {

class Scrubber;

enum class DurationLabel { total, remaining, endsAt };
inline constexpr const char* durationLabelKey = "player.durationLabel";
std::string_view durationLabelText(DurationLabel label);
// None for any text but the three stored ones.
std::optional<DurationLabel> parseDurationLabel(std::string_view text);
DurationLabel nextDurationLabel(DurationLabel label);

// What the duration label reads for the total and remaining cases; for ends-at, the seconds of wall
// time until the end at `speed` (taken as 0.01 at or below 0.01). "--:--" (and no ends-at) without a
// known duration.
struct DurationReading {
  std::string text;                   // "--:--", "1:00:00", "-0:00"; empty for ends-at
  std::optional<double> endsInSeconds;  // ends-at only
  bool operator==(const DurationReading&) const = default;
};
DurationReading durationReading(DurationLabel label, double shown, std::optional<double> duration, double speed);
// "Ends at " and the local clock time (hours and minutes) `endsIn` seconds after `now`.
std::string endsAtText(std::time_t now, double endsIn);

class Playhead : public QWidget {
 public:
  // `scrubbing` reads and `setScrubbing` writes the screen's scrubbing time; `touched` records
  // activity. `wallClock` gives the ends-at label its time (the system's unless a test gives one).
  Playhead(std::shared_ptr<PlayerModel> model, std::function<std::optional<double>()> scrubbing,
           std::function<void(std::optional<double>)> setScrubbing, std::function<void()> touched,
           std::function<std::time_t()> wallClock = {}, QWidget* parent = nullptr);
  void setCompact(bool compact);
  // Re-reads the model (the screen calls it on every change it hears, and the time observer ticks).
  void refresh();
  DurationLabel durationLabel() const;
  Scrubber& scrubber() const { return *scrubber_; }

 private:
  void cycleLabel();

  std::shared_ptr<PlayerModel> model_;
  std::function<std::optional<double>()> scrubbing_;
  std::function<void(std::optional<double>)> setScrubbing_;
  std::function<void()> touched_;
  std::function<std::time_t()> wallClock_;
  QLabel* elapsed_;
  Scrubber* scrubber_;
  QPushButton* duration_;
  QTimer* endsAtTimer_;
  bool compact_ = false;
};

}  // namespace tamsel::player::screen
