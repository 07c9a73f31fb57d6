#pragma once
// StatsOverlay: the statistics panel the overlay host lays over the video's top-trailing corner while
// the level is not off. A dark translucent card 392 points wide: a header (activity mark, "Stats",
// the play position), a scrolling body (the identity line, the gutter axis, the compact rows and, at
// the full level, the seven numbered sections) and a footer naming the keys, which the host handles.
// Every part of one drawing shows the same sample; the panel redraws when the sampler publishes one
// (a sample and its history in the same turn redraw once) and when the level, the developer flag or
// the sources change; a row's view is kept while its row stays the same and the graphics are kept
// and handed each sample, so a redraw makes only what moved. At compact it is as tall as its
// content; at full it takes the height offered and its body scrolls.
//
// Object names: "statsOverlay", "statsHeader" (with "statsPosition"), "statsIdentity", the row blocks
// "statsCompactRows" and "statsRowBlock" (one StatsRows "statsRows" per row), "statsSections" (the
// StatsSections "statsSection<n>"), "statsFooter" (its hints "statsKey", each a "keyCap" and a
// "keyLabel"; the developer legend "statsLegend").
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "player/stats/player_stats.h"
#include "player/stats/stats_overlay_state.h"
#include "player/stats/views/stats_panel_part.h"

class QLabel;
class QScrollArea;

namespace tamsel::player::stats_views {

// The graphics of the panel drawn by views of their own: the gutter axis above the compact rows,
// the playback path diagram heading section 2 (only with an engine snapshot), and the caption-window
// timeline and its line in section 4 (only with caption windows). A factory left empty leaves its
// place out; a part is made at the first drawing that has its place and the panel owns it.
struct StatsOverlayParts {
  using Part = std::function<StatsPanelPart*(const StatsSample& sample, StatsOverlayState& state, WallTime now)>;
  std::function<QWidget*()> gutterAxis{};
  Part pathFlow{};  // the sample has an engine snapshot
  Part windowTimeline{};
  Part windowLine{};

  // The parts the program's panel draws with (stats_overlay_parts.cpp).
  static StatsOverlayParts standard();
};

class CardShadow;
class StrokesMark;
class RowBlock;

class StatsOverlay final : public QWidget {
 public:
  // Follows the sampler's published sample and history.
  StatsOverlay(PlayerStats& stats, StatsOverlayState& state, StatsOverlayParts parts = StatsOverlayParts::standard(),
               QWidget* parent = nullptr);
  // Shows what display() is given: a fixed sample (still scenes, tests).
  StatsOverlay(StatsOverlayState& state, StatsOverlayParts parts = StatsOverlayParts::standard(), QWidget* parent = nullptr);
  ~StatsOverlay() override;

  // Draws this sample now.
  void display(const StatsSample& sample, const StatsHistory& history);
  // How many times the panel has drawn.
  std::uint64_t drawings() const { return drawings_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  // One numbered section: its StatsSection, made again when its aside changes around the same
  // content, whose row views are kept while their rows stay the same.
  struct Section {
    int n = 0;
    const char* title = "";
    QWidget* content = nullptr;
    std::vector<RowBlock*> blocks;
    QWidget* view = nullptr;
    std::optional<std::string> aside;
  };
  // A part in its padded frame, kept while its place stays in the panel.
  struct Kept {
    StatsPanelPart* view = nullptr;
    QWidget* frame = nullptr;
  };

  void build();
  void redrawSoon();
  void redraw();
  void drawSections(const StatsSample& sample, const StatsHistory& history);
  void place(Section& section, std::optional<std::string> aside);
  void keep(Kept& part, const StatsOverlayParts::Part& make, bool wanted, Section& section, int at, int top, int bottom,
            const StatsSample& sample, WallTime now);
  void drawHeader(const StatsSample& sample);
  void fitCompactBody();
  QWidget* footer();
  QWidget* key(const QString& glyph, const QString& label);

  PlayerStats* stats_;  // none: fed by display()
  StatsOverlayState& state_;
  StatsOverlayParts parts_;
  std::unique_ptr<StatsSample> sample_;  // what display() was given
  std::unique_ptr<StatsHistory> history_;
  QWidget* header_ = nullptr;
  StrokesMark* mark_ = nullptr;
  QLabel* position_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* identity_ = nullptr;
  RowBlock* compact_ = nullptr;
  QWidget* sectionList_ = nullptr;
  std::vector<Section> sections_;
  Kept pathFlow_, windowTimeline_, windowLine_;
  QWidget* footer_ = nullptr;
  std::optional<StatsOverlayState::Level> drawnLevel_;
  bool drawnDeveloper_ = false;
  bool redrawing_ = false;  // a redraw is queued
  std::uint64_t drawings_ = 0;
  std::uint64_t statsObserver_ = 0;
  std::uint64_t stateObserver_ = 0;
  std::shared_ptr<bool> alive_;
  QPointer<CardShadow> shadow_;  // under the card, in its parent
};

}  // namespace tamsel::player::stats_views
