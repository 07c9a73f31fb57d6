#pragma once
// The statistics overlay's small views, drawn with the brand's tokens from the Qt-free figures of
// player/stats (stats_rows.h, StatsOverlayState): the gutter sparkline, the row list, the media-server
// card, the foldable numbered section, the activity mark and the gutter column's axis. Sizes are view
// points (platform::ui::qtPoints). Object names: "statsRow<i>", "statsSection<n>" (its header button
// "statsSectionHeader<n>" with "chevron", "title", "aside", "number"), "serverCard", "strokesMark",
// "gutterAxis".
#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include "platform/os/clock.h"
#include "player/stats/stats_overlay_state.h"
#include "player/stats/stats_rows.h"

class QLabel;

namespace tamsel::player::stats_views {

// The overlay's two shared colours: its hairlines (the brand's ink line) and its warning tint.
struct StatsStyle {
  static QColor line();
  static QColor warn();  // sRGB 232, 131, 90
  // The small monospaced texts (units, "—", the gutter's ends): in the secondary colour, since strokes
  // that thin never reach the tertiary colour's full ink and read under 4.5:1.
  static QColor fine();
  // A row's source and the path's arrows: opaque deep honey, apart from the honey values; at 0.45 and
  // 0.4 of honey they read 2.5-2.9:1.
  static QColor source();
};

// A hairline: 1 point of the overlay's line colour, full width ("hairline").
QWidget* hairline(QWidget* parent);

// The developer mode's marker: a circle of `diameter` points, hollow for a gap row ("gapDot"), else
// honey at 0.38 ("dot").
class MarkerDot final : public QWidget {
 public:
  MarkerDot(bool gap, int diameter, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool gap_;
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

// The flag, the name, the connection line and (with a country) the attribution link, on a faint
// rounded card 4 points inside the row at top and bottom.
class ServerCard final : public QWidget {
 public:
  explicit ServerCard(const ServerWatch::State& server, QWidget* parent = nullptr);
  // Where the card's background is drawn.
  QRectF card() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// "−60 s" and "now" over the two ends of the metric rows' gutter column.
class GutterAxis final : public QWidget {
 public:
  explicit GutterAxis(QWidget* parent = nullptr);
};

// One widget per row, top to bottom; sources show while state.sources(), dots in developer mode.
class StatsRows final : public QWidget {
 public:
  StatsRows(std::vector<StatsRow> rows, const StatsOverlayState& state, QWidget* parent = nullptr);
};

// The disclosure chevron: pointing right while folded, turned 90 degrees (down) while open.
class SectionChevron final : public QWidget {
 public:
  explicit SectionChevron(QWidget* parent = nullptr);
  void setOpen(bool open);
  double rotation() const { return open_ ? 90 : 0; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool open_ = true;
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
  QWidget* body_;
  QAbstractButton* header_;
  SectionChevron* chevron_;
  std::uint64_t observer_ = 0;
};

// Three honey strokes on a dark capsule: a travelling wave at `clock`'s time while busy, redrawn at
// the screen's rate while shown; at rest 7, 10, 7 with the timer stopped.
class StrokesMark final : public QWidget {
 public:
  StrokesMark(bool busy, const platform::Clock& clock, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void setBusy(bool busy);
  bool busy() const { return busy_; }
  bool animating() const { return timer_.isActive(); }
  // The heights drawn now; the timer's tick reads the clock again.
  const std::vector<double>& heights() const { return heights_; }
  void advance();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void schedule();
  bool busy_;
  const platform::Clock& clock_;
  std::vector<double> heights_;
  QTimer timer_;
};

}  // namespace tamsel::player::stats_views
