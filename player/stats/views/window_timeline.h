#pragma once
// The caption windows of the "Captions" section: WindowTimeline (a strip from 30 s before to 420 s
// after the playhead with the playhead, the look-ahead mark and one WindowBar per window, each
// labelled with how long its work took), WindowBar (a finished window's segments, dark where no
// language was detected, or moving stripes while it runs) and WindowLine (three lines on the hovered
// window, else the running one, else the latest). Hovering a bar makes it the state's hot window; the
// views follow the state's hotWindow and sources. Running times count to `now` (the wall clock when
// the panel drew this sample). Object names: "windowTimeline", "windowBar<fromSample>",
// "windowLabel<fromSample>", "windowLine".
#include <chrono>
#include <cstdint>
#include <optional>

#include <QWidget>

#include "player/stats/stats_overlay_state.h"
#include "player/stats/stats_sample.h"
#include "player/stats/views/stats_panel_part.h"
#include "player/stats/window_timeline_layout.h"

class QLabel;
class QTimer;

namespace tamsel::player::stats_views {

class WindowBar final : public QWidget {
 public:
  WindowBar(CaptionWindowRecord window, bool hot, QWidget* parent = nullptr);
  // The same window's record at a later sample (it may have finished).
  void setWindow(CaptionWindowRecord window);
  const CaptionWindowRecord& record() const { return window_; }
  bool animating() const;
  void setHot(bool hot);
  bool hot() const { return hot_; }
  // Freezes the stripes at a time (seconds); otherwise they move with the wall clock, redrawn at
  // the display's pace while the window runs.
  void setTime(double seconds);
  std::function<void(bool entered)> hovered;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  CaptionWindowRecord window_;
  bool hot_;
  std::optional<double> time_;
  QTimer* frames_;
};

class WindowTimeline final : public StatsPanelPart {
 public:
  WindowTimeline(StatsSample sample, StatsOverlayState& state, WallTime now = std::chrono::system_clock::now(),
                 QWidget* parent = nullptr);
  ~WindowTimeline() override;
  // A window's bar is kept from sample to sample; a bar whose window is gone goes.
  void setSample(const StatsSample& sample, WallTime now) override;
  QSize sizeHint() const override;
  const WindowTimelineLayout& layout() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void relayout();
  void makeBars();
  StatsSample sample_;
  StatsOverlayState& state_;
  WallTime now_;
  WindowTimelineLayout layout_;
  std::uint64_t observer_ = 0;
};

class WindowLine final : public StatsPanelPart {
 public:
  WindowLine(StatsSample sample, StatsOverlayState& state, WallTime now = std::chrono::system_clock::now(),
             QWidget* parent = nullptr);
  ~WindowLine() override;
  void setSample(const StatsSample& sample, WallTime now) override;

 private:
  void refresh();
  StatsSample sample_;
  StatsOverlayState& state_;
  WallTime now_;
  QLabel* lines_[3];
  std::uint64_t observer_ = 0;
};

}  // namespace tamsel::player::stats_views
