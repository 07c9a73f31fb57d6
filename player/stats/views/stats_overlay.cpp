#include "player/stats/views/stats_overlay.h"

#include <chrono>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/brand/capsule.h"
#include "player/stats/panel_rows.h"
#include "player/stats/stats_format.h"
#include "player/stats/stats_text.h"
#include "player/stats/views/card_shadow.h"
#include "player/stats/views/graphics_text.h"
#include "player/stats/views/stats_views.h"

namespace tamsel::player::stats_views {
namespace {

constexpr int panelWidth = 392;
constexpr double cornerRadius = 14;

QString localised(const char* key) { return QCoreApplication::translate("StatsOverlay", key); }

// A label of graphicsLabel's with an object name.
QLabel* named(QLabel* label, const char* name) {
  label->setObjectName(name);
  return label;
}

QString css(QColor colour) { return colour.name(QColor::HexArgb); }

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

// A list of rows, one StatsRows per row, so that a row that stays the same keeps its view.
class RowBlock final : public QWidget {
 public:
  RowBlock(const char* name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }

  // Every row is made again when the sources or the developer dots changed since the last drawing.
  void draw(std::vector<StatsRow> rows, const StatsOverlayState& state) {
    const bool fresh = drawnWith_ != std::pair(state.developer(), state.sources());
    drawnWith_ = std::pair(state.developer(), state.sources());
    auto* list = static_cast<QVBoxLayout*>(layout());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!fresh && i < rows_.size() && rows_[i] == rows[i]) continue;
      auto* view = new StatsRows({rows[i]}, state, this);
      if (i < views_.size()) {
        delete views_[i];
        views_[i] = view;
      } else {
        views_.push_back(view);
      }
      list->insertWidget(static_cast<int>(i), view);
    }
    while (views_.size() > rows.size()) {
      delete views_.back();
      views_.pop_back();
    }
    rows_ = std::move(rows);
  }

 private:
  std::vector<StatsRow> rows_;
  std::vector<QWidget*> views_;
  std::optional<std::pair<bool, bool>> drawnWith_;  // developer, sources
};

StatsOverlay::StatsOverlay(PlayerStats& stats, StatsOverlayState& state, StatsOverlayParts parts, QWidget* parent)
    : QWidget(parent), stats_(&stats), state_(state), parts_(std::move(parts)) {
  build();
  statsObserver_ = stats.changes().observe([this](PlayerStats::Field field) {
    if (field != PlayerStats::Field::running) redrawSoon();
  });
  redraw();
}

StatsOverlay::StatsOverlay(StatsOverlayState& state, StatsOverlayParts parts, QWidget* parent)
    : QWidget(parent), stats_(nullptr), state_(state), parts_(std::move(parts)) {
  build();
}

StatsOverlay::~StatsOverlay() {
  *alive_ = false;
  delete shadow_;  // a sibling: the parent would keep it
  state_.changes().remove(stateObserver_);
  if (stats_) stats_->changes().remove(statsObserver_);
}

void StatsOverlay::build() {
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
  if (parentWidget()) shadow_ = new CardShadow(*this, cornerRadius);  // made with a parent: no ParentChange

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  header_ = new QWidget(this);
  header_->setObjectName("statsHeader");
  auto* top = new QHBoxLayout(header_);
  top->setContentsMargins(12, 10, 12, 8);
  top->setSpacing(9);
  top->addWidget(named(graphicsLabel(localised("Stats"), brand::text(), 12.5, false, header_, QFont::DemiBold), "statsTitle"), 0,
                 Qt::AlignVCenter);
  top->addStretch(1);
  position_ = named(graphicsLabel("", brand::textSecondary(), 11, true, header_), "statsPosition");
  position_->setTextFormat(Qt::RichText);
  top->addWidget(position_, 0, Qt::AlignVCenter);
  layout->addWidget(header_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("statsBody");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // At full the body is often taller than the panel: a thin bar in the card's own tones shows how
  // far it runs and lets a mouse scroll it (compact is as tall as its content and shows none).
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  brand::quietScrollBar(*scroll_->verticalScrollBar());
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setAutoFillBackground(false);
  layout->addWidget(hairline(this));
  layout->addWidget(scroll_);
  layout->addWidget(hairline(this));

  auto* content = column(nullptr, "statsContent");
  content->setAutoFillBackground(false);
  static_cast<QVBoxLayout*>(content->layout())->setContentsMargins(0, 0, 0, 4);
  identity_ = named(graphicsLabel("", brand::textSecondary(), 11.5, false, content), "statsIdentity");
  identity_->setWordWrap(true);
  identity_->setContentsMargins(12, 8, 12, 6);
  add(content, identity_);
  if (parts_.gutterAxis) add(content, padded(parts_.gutterAxis(), 12, 0, 12, 0, content));
  compact_ = new RowBlock("statsCompactRows", content);
  compact_->setContentsMargins(12, 0, 12, 0);
  add(content, compact_);
  sectionList_ = column(content, "statsSections");
  static_cast<QVBoxLayout*>(sectionList_->layout())->setContentsMargins(12, 6, 12, 0);  // 6 clear above the first
  add(content, sectionList_);
  static_cast<QVBoxLayout*>(content->layout())->addStretch(1);
  scroll_->setWidget(content);
  content->installEventFilter(this);

  const auto block = [](QWidget* in) {  // a block listed in a section's column
    auto* rows = new RowBlock("statsRowBlock", in);
    add(in, rows);
    return rows;
  };
  sections_ = {{1, "Media"}, {2, "Playback path"}, {3, "Network"}, {4, "Captions"},
               {5, "Memory · CPU"}, {6, "Model"}, {7, "Versions · identity"}};
  for (auto& section : sections_) {
    if (section.n == 2 || section.n == 4) {
      section.content = column(sectionList_, section.n == 2 ? "statsPathContent" : "statsCaptionsContent");
      section.blocks.push_back(block(section.content));
      if (section.n == 4) section.blocks.push_back(block(section.content));
    } else {
      section.blocks.push_back(new RowBlock("statsRowBlock", sectionList_));
      section.content = section.blocks.front();
    }
    section.content->hide();  // until the first drawing at the full level puts it in its section
  }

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
  ++drawings_;
  // One copy of the sample for every part of this drawing.
  const StatsSample sample = stats_ ? stats_->sample() : *sample_;
  const StatsHistory history = stats_ ? stats_->history() : *history_;
  const auto level = state_.level();
  const bool full = level == StatsOverlayState::Level::full;

  drawHeader(sample);
  const auto identity = StatsText::identityLine(sample);
  identity_->setText(identity ? q(*identity) : QString());
  identity_->setVisible(identity.has_value());
  compact_->draw(StatsPanelRows::compactRows(sample, history), state_);
  if (full) drawSections(sample, history);
  sectionList_->setVisible(full);
  if (level != drawnLevel_ || drawnDeveloper_ != state_.developer()) {
    delete footer_;
    footer_ = footer();
    layout()->addWidget(footer_);
  }
  drawnLevel_ = level;
  drawnDeveloper_ = state_.developer();

  if (full) {
    // The host's offered height; the body scrolls inside it.
    scroll_->setMinimumHeight(0);
    scroll_->setMaximumHeight(QWIDGETSIZE_MAX);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Not a fixed height: a host moves it between the two levels' heights.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    fitCompactBody();
  }
}

void StatsOverlay::fitCompactBody() {
  if (drawnLevel_ != StatsOverlayState::Level::compact) return;
  // Exactly as tall as the content, measured again whenever the content's layout changes: a
  // measure taken before the panel is shown (and polished) is lower than the rows it then draws.
  QWidget* content = scroll_->widget();
  content->layout()->activate();
  const int height = content->hasHeightForWidth() ? content->heightForWidth(panelWidth) : content->sizeHint().height();
  if (scroll_->minimumHeight() == height && scroll_->maximumHeight() == height) return;
  scroll_->setFixedHeight(height);
  resize(width(), sizeHint().height());
}

bool StatsOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (scroll_ && watched == scroll_->widget() && event->type() == QEvent::LayoutRequest) fitCompactBody();
  return QWidget::eventFilter(watched, event);
}

void StatsOverlay::drawHeader(const StatsSample& s) {
  const bool busy = !s.windows.empty() && s.windows.back().running();
  if (!mark_) {
    mark_ = new StrokesMark(busy, platform::Clock::monotonic(), header_);
    static_cast<QHBoxLayout*>(header_->layout())->insertWidget(0, mark_, 0, Qt::AlignVCenter);
  } else {
    mark_->setBusy(busy);
  }
  const std::string position = StatsText::clock(s.playhead) + " / " + (s.duration ? StatsText::clock(*s.duration) : "—") +
                               " · " + cFormat("%.2f", static_cast<double>(s.rate)) + "×";
  position_->setText("<span style=\"color:" + css(brand::honey()) + "\">▶ </span>" + q(position).toHtmlEscaped());
}

void StatsOverlay::keep(Kept& part, const StatsOverlayParts::Part& make, bool wanted, Section& section, int at, int top,
                        int bottom, const StatsSample& sample, WallTime now) {
  if (!wanted || !make) {
    delete part.frame;  // with its view
    part = {};
    return;
  }
  if (part.view) {
    part.view->setSample(sample, now);
    return;
  }
  part.view = make(sample, state_, now);
  part.frame = padded(part.view, 0, top, 0, bottom, section.content);
  static_cast<QVBoxLayout*>(section.content->layout())->insertWidget(at, part.frame);
}

void StatsOverlay::drawSections(const StatsSample& s, const StatsHistory& history) {
  using R = StatsPanelRows;
  const WallTime now = std::chrono::system_clock::now();

  auto& media = sections_[0];
  media.blocks[0]->draw(R::mediaRows(s), state_);
  place(media, R::chapterAside(s));

  auto& path = sections_[1];
  keep(pathFlow_, parts_.pathFlow, s.engine.has_value(), path, 0, 0, 4, s, now);
  path.blocks[0]->draw(R::pathRows(s, history), state_);
  place(path, std::nullopt);

  auto& network = sections_[2];
  network.blocks[0]->draw(R::networkRows(s), state_);
  place(network, R::networkAside(s));

  auto& captions = sections_[3];
  captions.blocks[0]->draw(R::captionTopRows(s, history), state_);
  keep(windowTimeline_, parts_.windowTimeline, !s.windows.empty(), captions, 1, 4, 4, s, now);
  keep(windowLine_, parts_.windowLine, !s.windows.empty(), captions, windowTimeline_.frame ? 2 : 1, 0, 0, s, now);
  captions.blocks[1]->draw(R::captionBottomRows(s), state_);
  place(captions, R::captionsAside(s));

  sections_[4].blocks[0]->draw(R::memoryRows(s, history), state_);
  place(sections_[4], std::nullopt);
  sections_[5].blocks[0]->draw(R::modelRows(s), state_);
  place(sections_[5], std::nullopt);
  sections_[6].blocks[0]->draw(R::versionRows(s), state_);
  place(sections_[6], std::nullopt);
}

void StatsOverlay::place(Section& section, std::optional<std::string> aside) {
  if (section.view && aside == section.aside) return;
  // The section's header is made with its aside: a new aside makes a new section around the same content.
  section.content->setParent(nullptr);
  delete section.view;
  section.aside = std::move(aside);
  section.view = new StatsSection(section.n, localised(section.title), section.aside ? std::optional(q(*section.aside)) : std::nullopt,
                                  state_, section.content);
  section.content->show();  // hidden until its first section; the section's body does the folding
  static_cast<QVBoxLayout*>(sectionList_->layout())->insertWidget(section.n - 1, section.view);
}

QWidget* StatsOverlay::key(const QString& glyph, const QString& text) {
  auto* hint = new QWidget;
  hint->setObjectName("statsKey");
  auto* layout = new QHBoxLayout(hint);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* cap = named(graphicsLabel(glyph, brand::textSecondary(), 10, true, hint), "keyCap");
  cap->setStyleSheet("QLabel { color: " + css(brand::textSecondary()) + "; border: 1px solid " + css(StatsStyle::line()) +
                     "; border-radius: 4px; padding: 0 4px; }");
  layout->addWidget(cap, 0, Qt::AlignVCenter);
  layout->addWidget(named(graphicsLabel(text, brand::textTertiary(), 10.5, false, hint), "keyLabel"), 0, Qt::AlignVCenter);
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
  layout->addWidget(key("I", "hide"), 0, Qt::AlignVCenter);
  layout->addWidget(key("Shift+I", full ? "compact" : "everything"), 0, Qt::AlignVCenter);
  if (full) {
    // Option and Command-C are Alt and Ctrl+C here.
    layout->addWidget(key("Alt", "sources"), 0, Qt::AlignVCenter);
    layout->addWidget(key("Ctrl+C", "copy"), 0, Qt::AlignVCenter);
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
    item->addWidget(new MarkerDot(gap, 6, legend), 0, Qt::AlignVCenter);
    item->addWidget(named(graphicsLabel(localised(gap ? "not here" : "today"), brand::textTertiary(), 10.5, false, legend), "legendLabel"),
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

bool StatsOverlay::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
      delete shadow_;
      if (parentWidget()) shadow_ = new CardShadow(*this, cornerRadius);
      break;
    case QEvent::Show:
      fitCompactBody();
      if (shadow_) shadow_->follow();
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
      if (shadow_) shadow_->follow();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void StatsOverlay::paintEvent(QPaintEvent*) {
  // A dark translucent card in a rounded rectangle, its edge stroked inside in ink line: ink at 0.72
  // over a dark material, here no blur but ink again, 0.92 in all, so that the tertiary labels still
  // read 4.5:1 over a white picture (over ink at 0.72 alone they read 2.5:1 there).
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = rect();
  painter.fillPath(brand::roundedRect(frame, cornerRadius), brand::withOpacity(brand::ink(), 0.92));
  painter.fillPath(brand::insideStroke(frame, 1, cornerRadius), brand::inkLine());
}

}  // namespace tamsel::player::stats_views
