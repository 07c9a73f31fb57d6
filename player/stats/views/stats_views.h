#pragma once
// The statistics overlay's small views, drawn with the brand's tokens from the Qt-free figures of
// player/stats (stats_rows.h, StatsOverlayState): the gutter sparkline, the row list, the media-server
// card, the foldable numbered section and the activity mark. Object names: "statsRow<i>",
// "statsSection<n>" (its header button "statsSectionHeader<n>"), "serverCard", "strokesMark".
#include <QWidget>

#include "player/stats/stats_overlay_state.h"
#include "player/stats/stats_rows.h"

class QPushButton;
class QLabel;

namespace tamsel::player::stats_views {

// The overlay's two shared colours: its hairlines (the brand's ink line) and its warning tint.
struct StatsStyle {
  static QColor line();
  static QColor warn();  // sRGB 232, 131, 90
};

class GutterView final : public QWidget {
 public:
  explicit GutterView(Gutter gutter, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {84, 14}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Gutter gutter_;
};

class ServerCard final : public QWidget {
 public:
  explicit ServerCard(const ServerWatch::State& server, QWidget* parent = nullptr);
};

// One widget per row, top to bottom; sources show while state.sources(), dots in developer mode.
class StatsRows final : public QWidget {
 public:
  StatsRows(std::vector<StatsRow> rows, const StatsOverlayState& state, QWidget* parent = nullptr);
};

// A hairline, a header button (chevron, title in capitals, aside, number) and, while open, `content`.
class StatsSection final : public QWidget {
 public:
  StatsSection(int n, QString title, std::optional<QString> aside, StatsOverlayState& state, QWidget* content,
               QWidget* parent = nullptr);
  ~StatsSection() override;
  bool open() const;

 private:
  void refresh();
  int n_;
  StatsOverlayState& state_;
  QWidget* content_;
  QPushButton* header_;
  QString title_;
  std::optional<QString> aside_;
  std::uint64_t observer_ = 0;
};

class StrokesMark final : public QWidget {
 public:
  explicit StrokesMark(bool busy, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The time the wave is drawn at (tests fix it; a host's timer advances it while busy).
  void setTime(double seconds);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool busy_;
  double time_ = 0;
};

}  // namespace tamsel::player::stats_views
