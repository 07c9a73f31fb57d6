#include "player/stats/views/stats_overlay.h"

#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/brand/capsule.h"
#include "player/stats/panel_rows.h"
#include "player/stats/stats_format.h"
#include "player/stats/stats_text.h"
#include "player/stats/views/stats_views.h"

namespace tamsel::player::stats_views {
namespace {

constexpr int panelWidth = 392;
constexpr double cornerRadius = 14;

QString q(const std::string& text) { return QString::fromStdString(text); }
QString localised(const char* key) { return QCoreApplication::translate("StatsOverlay", key); }

QFont statsFont(double points, bool mono, QFont::Weight weight = QFont::Normal) {
  QFont f;
  if (mono) f.setStyleHint(QFont::Monospace), f.setFamily("monospace");
  f.setPointSizeF(brand::BrandFont::qtPoints(points));
  f.setWeight(weight);
  return f;
}

QLabel* label(const QString& text, const QFont& f, QColor colour, const char* name, QWidget* parent) {
  auto* shown = new QLabel(text, parent);
  shown->setObjectName(name);
  shown->setFont(f);
  QPalette palette = shown->palette();
  palette.setColor(QPalette::WindowText, colour);
  shown->setPalette(palette);
  return shown;
}

QString css(QColor colour) { return colour.name(QColor::HexArgb); }

// A rule line or hairline: 1 point of the overlay's line colour, full width.
QWidget* rule(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName("rule");
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, StatsStyle::line());
  line->setPalette(palette);
  return line;
}

// `inner` with margins around it.
QWidget* padded(QWidget* inner, int left, int top, int right, int bottom, QWidget* parent) {
  auto* frame = new QWidget(parent);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  inner->setParent(frame);
  layout->addWidget(inner);
  return frame;
}

// The legend's marker: honey at 0.38 for a row whose figure is available, a hollow circle for a gap.
class LegendDot final : public QWidget {
 public:
  LegendDot(bool gap, QWidget* parent) : QWidget(parent), gap_(gap) {
    setObjectName(gap ? "gapDot" : "dot");
    setFixedSize(6, 6);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (gap_) {
      painter.setPen(QPen(brand::textTertiary(), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(QRectF(0.5, 0.5, 5, 5));  // stroked inside the 6-point circle
    } else {
      painter.setPen(Qt::NoPen);
      painter.setBrush(brand::withOpacity(brand::honey(), 0.38));
      painter.drawEllipse(QRectF(0, 0, 6, 6));
    }
  }

 private:
  bool gap_;
};

QWidget* column(QWidget* parent, const char* name) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(name);
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return widget;
}

void add(QWidget* to, QWidget* child) {
  child->setParent(to);
  static_cast<QVBoxLayout*>(to->layout())->addWidget(child);
}

}  // namespace

StatsOverlay::StatsOverlay(PlayerStats& stats, StatsOverlayState& state, StatsOverlayParts parts, QWidget* parent)
    : QWidget(parent), stats_(&stats), state_(state), parts_(std::move(parts)) {
  follow();
  statsObserver_ = stats.changes().observe([this](PlayerStats::Field field) {
    if (field != PlayerStats::Field::running) redrawSoon();
  });
  redraw();
}

StatsOverlay::StatsOverlay(StatsOverlayState& state, StatsOverlayParts parts, QWidget* parent)
    : QWidget(parent), stats_(nullptr), state_(state), parts_(std::move(parts)) {
  follow();
}

StatsOverlay::~StatsOverlay() {
  *alive_ = false;
  state_.changes().remove(stateObserver_);
  if (stats_) stats_->changes().remove(statsObserver_);
}

void StatsOverlay::follow() {
  setObjectName("statsOverlay");
  alive_ = std::make_shared<bool>(true);
  setFixedWidth(panelWidth);
  setAttribute(Qt::WA_TranslucentBackground);
  QPalette palette = this->palette();  // the dark scheme for everything inside
  palette.setColor(QPalette::WindowText, brand::text());
  palette.setColor(QPalette::Text, brand::text());
  palette.setColor(QPalette::ButtonText, brand::text());
  palette.setColor(QPalette::Window, Qt::transparent);
  palette.setColor(QPalette::Button, Qt::transparent);
  setPalette(palette);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 89));
  shadow->setBlurRadius(20);
  shadow->setOffset(0, 10);
  setGraphicsEffect(shadow);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("statsBody");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  layout->addWidget(rule(this));
  layout->addWidget(scroll_);
  layout->addWidget(rule(this));

  stateObserver_ = state_.changes().observe([this](StatsOverlayState::Field field) {
    using Field = StatsOverlayState::Field;
    if (field == Field::level || field == Field::developer || field == Field::sources) redrawSoon();
  });
}

void StatsOverlay::display(const StatsSample& sample, const StatsHistory& history) {
  sample_ = std::make_unique<StatsSample>(sample);
  history_ = std::make_unique<StatsHistory>(history);
  redraw();
}

void StatsOverlay::redrawSoon() {
  if (redrawing_) return;
  redrawing_ = true;
  // After the current turn: a sample and its history published together make one redraw.
  QTimer::singleShot(0, this, [this, alive = alive_] {
    if (!*alive) return;
    redrawing_ = false;
    redraw();
  });
}

void StatsOverlay::redraw() {
  if (!stats_ && !sample_) return;
  // One copy of the sample for every part of this drawing.
  const StatsSample sample = stats_ ? stats_->sample() : *sample_;
  const StatsHistory history = stats_ ? stats_->history() : *history_;
  const bool full = state_.level() == StatsOverlayState::Level::full;
  auto* layout = static_cast<QVBoxLayout*>(this->layout());

  delete header_;
  header_ = header(sample);
  layout->insertWidget(0, header_);
  const int scrolled = scroll_->verticalScrollBar()->value();
  delete scroll_->takeWidget();
  QWidget* content = body(sample, history);
  scroll_->setWidget(content);
  content->setAutoFillBackground(false);
  delete footer_;
  footer_ = footer();
  layout->addWidget(footer_);

  if (full) {
    // The host's offered height; the body scrolls inside it, where it was scrolled to.
    scroll_->setMinimumHeight(0);
    scroll_->setMaximumHeight(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    scroll_->verticalScrollBar()->setValue(scrolled);
  } else {
    // Exactly as tall as the content.
    content->adjustSize();
    scroll_->setFixedHeight(content->sizeHint().height());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
  }
  update();
}

QWidget* StatsOverlay::header(const StatsSample& s) {
  auto* row = new QWidget(this);
  row->setObjectName("statsHeader");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 10, 12, 8);
  layout->setSpacing(9);
  const bool busy = !s.windows.empty() && s.windows.back().running();
  layout->addWidget(new StrokesMark(busy, row), 0, Qt::AlignVCenter);
  layout->addWidget(label(localised("Stats"), statsFont(12.5, false, QFont::DemiBold), brand::text(), "statsTitle", row), 0,
                    Qt::AlignVCenter);
  layout->addStretch(1);
  const std::string position = StatsText::clock(s.playhead) + " / " + (s.duration ? StatsText::clock(*s.duration) : "—") +
                               " · " + cFormat("%.2f", static_cast<double>(s.rate)) + "×";
  auto* shown = label("<span style=\"color:" + css(brand::honey()) + "\">▶ </span>" + q(position).toHtmlEscaped(),
                      statsFont(11, true), brand::textSecondary(), "statsPosition", row);
  shown->setTextFormat(Qt::RichText);
  layout->addWidget(shown, 0, Qt::AlignVCenter);
  return row;
}

QWidget* StatsOverlay::body(const StatsSample& s, const StatsHistory& history) {
  auto* content = column(nullptr, "statsContent");
  static_cast<QVBoxLayout*>(content->layout())->setContentsMargins(0, 0, 0, 4);
  if (const auto identity = StatsText::identityLine(s)) {
    auto* line = label(q(*identity), statsFont(11.5, false), brand::textSecondary(), "statsIdentity", content);
    line->setWordWrap(true);
    line->setContentsMargins(12, 8, 12, 6);
    add(content, line);
  }
  if (parts_.gutterAxis) add(content, padded(parts_.gutterAxis(), 12, 0, 12, 0, content));
  auto* compact = new StatsRows(StatsPanelRows::compactRows(s, history), state_);
  compact->setObjectName("statsCompactRows");
  add(content, padded(compact, 12, 0, 12, 0, content));
  if (state_.level() == StatsOverlayState::Level::full) {
    static_cast<QVBoxLayout*>(content->layout())->addSpacing(6);
    add(content, padded(sections(s, history), 12, 0, 12, 0, content));
  }
  static_cast<QVBoxLayout*>(content->layout())->addStretch(1);
  return content;
}

QWidget* StatsOverlay::sections(const StatsSample& s, const StatsHistory& history) {
  using R = StatsPanelRows;
  auto* all = column(nullptr, "statsSections");
  const auto rows = [this](StatsPanelRows::Rows list) { return new StatsRows(std::move(list), state_); };
  const auto aside = [](std::optional<std::string> text) -> std::optional<QString> {
    if (!text) return std::nullopt;
    return q(*text);
  };
  const auto section = [&](int n, const char* title, std::optional<std::string> note, QWidget* content) {
    add(all, new StatsSection(n, localised(title), aside(std::move(note)), state_, content));
  };

  section(1, "Media", R::chapterAside(s), rows(R::mediaRows(s)));

  auto* path = column(nullptr, "statsPathContent");
  if (s.engine && parts_.pathFlow) add(path, padded(parts_.pathFlow(*s.engine, s), 0, 0, 0, 4, path));
  add(path, rows(R::pathRows(s, history)));
  section(2, "Playback path", std::nullopt, path);

  section(3, "Network", R::networkAside(s), rows(R::networkRows(s)));

  auto* captions = column(nullptr, "statsCaptionsContent");
  add(captions, rows(R::captionTopRows(s, history)));
  if (!s.windows.empty()) {
    if (parts_.windowTimeline) add(captions, padded(parts_.windowTimeline(s, state_), 0, 4, 0, 4, captions));
    if (parts_.windowLine) add(captions, parts_.windowLine(s, state_));
  }
  add(captions, rows(R::captionBottomRows(s)));
  section(4, "Captions", R::captionsAside(s), captions);

  section(5, "Memory · CPU", std::nullopt, rows(R::memoryRows(s, history)));
  section(6, "Model", std::nullopt, rows(R::modelRows(s)));
  section(7, "Versions · identity", std::nullopt, rows(R::versionRows(s)));
  return all;
}

QWidget* StatsOverlay::key(const QString& glyph, const QString& text) {
  auto* hint = new QWidget;
  hint->setObjectName("statsKey");
  auto* layout = new QHBoxLayout(hint);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* cap = label(glyph, statsFont(10, true), brand::textSecondary(), "keyCap", hint);
  cap->setStyleSheet("QLabel { color: " + css(brand::textSecondary()) + "; border: 1px solid " + css(StatsStyle::line()) +
                     "; border-radius: 4px; padding: 0 4px; }");
  layout->addWidget(cap, 0, Qt::AlignVCenter);
  layout->addWidget(label(text, statsFont(10.5, false), brand::textTertiary(), "keyLabel", hint), 0, Qt::AlignVCenter);
  hint->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);  // a hint is never cut
  return hint;
}

QWidget* StatsOverlay::footer() {
  const bool full = state_.level() == StatsOverlayState::Level::full;
  auto* row = new QWidget(this);
  row->setObjectName("statsFooter");
  auto* lines = new QVBoxLayout(row);
  lines->setContentsMargins(12, 7, 12, 7);
  lines->setSpacing(4);
  auto* layout = new QHBoxLayout;
  layout->setSpacing(12);
  lines->addLayout(layout);
  layout->addWidget(key("I", localised("hide")), 0, Qt::AlignVCenter);
  layout->addWidget(key("⇧I", localised(full ? "compact" : "everything")), 0, Qt::AlignVCenter);
  if (full) {
    layout->addWidget(key("⌥", localised("sources")), 0, Qt::AlignVCenter);
    layout->addWidget(key("⌘C", localised("copy")), 0, Qt::AlignVCenter);
  }
  layout->addStretch(1);
  if (!full || !state_.developer()) return row;
  auto* legend = new QWidget(row);
  legend->setObjectName("statsLegend");
  auto* items = new QHBoxLayout(legend);
  items->setContentsMargins(0, 0, 0, 0);
  items->setSpacing(12);
  for (const bool gap : {false, true}) {
    auto* item = new QHBoxLayout;
    item->setSpacing(4);
    item->addWidget(new LegendDot(gap, legend), 0, Qt::AlignVCenter);
    item->addWidget(label(localised(gap ? "not here" : "today"), statsFont(10.5, false), brand::textTertiary(), "legendLabel", legend),
                    0, Qt::AlignVCenter);
    items->addLayout(item);
  }
  legend->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // At the hints' trailing end; below them, still trailing, where a wide font leaves no room beside them.
  if (layout->sizeHint().width() + layout->spacing() + legend->sizeHint().width() <= panelWidth - 24)
    layout->addWidget(legend, 0, Qt::AlignVCenter);
  else
    lines->addWidget(legend, 0, Qt::AlignRight);
  return row;
}

void StatsOverlay::paintEvent(QPaintEvent*) {
  // A dark translucent card: ink at 0.72 in a rounded rectangle, its edge stroked inside in ink line.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = rect();
  painter.fillPath(brand::roundedRect(frame, cornerRadius), brand::withOpacity(brand::ink(), 0.72));
  painter.fillPath(brand::insideStroke(frame, 1, cornerRadius), brand::inkLine());
}

}  // namespace tamsel::player::stats_views
