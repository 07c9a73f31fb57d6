#include "player/stats/views/stats_overlay_panel.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/stats/stats_format.h"
#include "player/stats/stats_text.h"
#include "player/stats/views/graphics_text.h"
#include "player/stats/views/path_flow.h"
#include "player/stats/views/window_timeline.h"

namespace tamsel::player::stats_views {
namespace {

class InterimPanel final : public QWidget {
 public:
  InterimPanel(PlayerStats& stats, StatsOverlayState& state, QWidget* parent)
      : QWidget(parent), stats_(stats), state_(state) {
    setFixedWidth(392);
    new QVBoxLayout(this);
    layout()->setContentsMargins(12, 10, 12, 8);
    layout()->setSpacing(6);
    observer_ = stats_.changes().observe([this](PlayerStats::Field field) {
      if (field == PlayerStats::Field::sample) rebuild();
    });
    stateObserver_ = state_.changes().observe([this](StatsOverlayState::Field field) {
      if (field == StatsOverlayState::Field::level) rebuild();
    });
    rebuild();
  }
  ~InterimPanel() override {
    stats_.changes().remove(observer_);
    state_.changes().remove(stateObserver_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(card, brand::withOpacity(brand::ink(), 0.72));
    painter.setPen(QPen(brand::inkLine(), 1));
    painter.drawPath(card);
  }

 private:
  void rebuild() {
    while (QLayoutItem* item = layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    const StatsSample& s = stats_.sample();  // one copy for the whole drawing
    const std::string position = "▶ " + StatsText::clock(s.playhead) + " / " +
                                 (s.duration ? StatsText::clock(*s.duration) : std::string("—")) + " · " +
                                 cFormat("%.2f", s.rate) + "×";
    auto* header = graphicsLabel(QString::fromStdString(position), brand::textSecondary(), 11, true, this);
    header->setObjectName("position");
    layout()->addWidget(header);
    if (const auto identity = StatsText::identityLine(s)) {
      auto* line = graphicsLabel(QString::fromStdString(*identity), brand::textSecondary(), 11.5, false, this);
      line->setObjectName("identity");
      line->setWordWrap(true);
      layout()->addWidget(line);
    }
    if (state_.level() == StatsOverlayState::Level::full) {
      if (s.engine) layout()->addWidget(new PathFlow(*s.engine, s, this));
      if (!s.windows.empty()) {
        layout()->addWidget(new WindowTimeline(s, state_, std::chrono::system_clock::now(), this));
        layout()->addWidget(new WindowLine(s, state_, std::chrono::system_clock::now(), this));
      }
    }
    static_cast<QVBoxLayout*>(layout())->addStretch(1);  // at full the card is taller than its content
    updateGeometry();
  }

  PlayerStats& stats_;
  StatsOverlayState& state_;
  std::uint64_t observer_ = 0;
  std::uint64_t stateObserver_ = 0;
};

}  // namespace

QWidget* makeStatsPanel(PlayerStats& stats, StatsOverlayState& state, QWidget* parent) {
  return new InterimPanel(stats, state, parent);
}

}  // namespace tamsel::player::stats_views
