#include "player/stats/views/window_timeline.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/ui/frame_ticker.h"
#include "player/brand/brand.h"
#include "player/stats/views/graphics_text.h"
#include "player/stats/views/stats_views.h"

namespace tamsel::player::stats_views {
namespace {

constexpr double topPadding = 8;  // the small labels rise into it

QColor toneColour(WindowTimelineLayout::Tone tone) {
  switch (tone) {
    case WindowTimelineLayout::Tone::running: return brand::honey();
    case WindowTimelineLayout::Tone::warn: return StatsStyle::warn();
    case WindowTimelineLayout::Tone::plain: break;
  }
  return brand::textTertiary();
}

QString span(const QString& text, QColor colour) {
  return QString("<span style=\"color:%1\">%2</span>").arg(colour.name(QColor::HexArgb), text.toHtmlEscaped());
}

// Seconds since the reference date (2001-01-01 UTC) that the stripes' phase counts from.
double referenceSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() - 978307200.0;
}

}  // namespace

WindowBar::WindowBar(CaptionWindowRecord window, bool hot, QWidget* parent)
    : QWidget(parent), hot_(hot), frames_(new QTimer(this)) {
  setAttribute(Qt::WA_Hover);
  frames_->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(platform::ui::FrameTicker::screenInterval()));
  connect(frames_, &QTimer::timeout, this, [this] { update(); });
  setWindow(std::move(window));
}

void WindowBar::setWindow(CaptionWindowRecord window) {
  window_ = std::move(window);
  setObjectName(QString("windowBar%1").arg(window_.fromSample));
  // Redrawn every display frame while it runs; a finished bar never animates.
  if (window_.running())
    frames_->start();
  else
    frames_->stop();
  update();
}

bool WindowBar::animating() const { return frames_->isActive(); }

void WindowBar::setHot(bool hot) {
  if (hot_ == hot) return;
  hot_ = hot;
  update();
}

void WindowBar::setTime(double seconds) {
  time_ = seconds;
  update();
}

void WindowBar::enterEvent(QEnterEvent*) {
  if (hovered) hovered(true);
}

void WindowBar::leaveEvent(QEvent*) {
  if (hovered) hovered(false);
}

void WindowBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = width(), h = height();
  QPainterPath shape;
  shape.addRoundedRect(QRectF(0, 0, w, h), 3, 3);
  painter.setClipPath(shape);
  painter.setPen(Qt::NoPen);
  if (window_.running()) {
    painter.setBrush(brand::honeyDeep());
    painter.drawRoundedRect(QRectF(0, 0, w, h), 3, 3);
    const double t = time_.value_or(referenceSeconds());
    painter.setBrush(brand::honey());
    for (double x = std::fmod(t, 0.8) / 0.8 * 8 - h - 8; x < w; x += 8) {
      const QPointF stripe[] = {{x, h}, {x + h, 0}, {x + h + 4, 0}, {x + 4, h}};
      painter.drawPolygon(stripe, 4);
    }
  } else {
    painter.fillRect(QRectF(0, 0, w, h), brand::withOpacity(brand::honey(), 0.38));
    // One cell per segment, 1 point apart, sharing the width; dark where no language was detected.
    const auto n = static_cast<double>(window_.languages.size());
    const double cell = n > 0 ? (w - (n - 1)) / n : 0;
    for (std::size_t i = 0; i < window_.languages.size(); ++i)
      if (!window_.languages[i])
        painter.fillRect(QRectF(double(i) * (cell + 1), 0, cell, h), brand::withOpacity(brand::ink(), 0.45));
  }
  painter.setClipping(false);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(hot_ ? brand::text() : QColor(Qt::transparent), 1));
  painter.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 3, 3);
}

WindowTimeline::WindowTimeline(StatsSample sample, StatsOverlayState& state, WallTime now, QWidget* parent)
    : StatsPanelPart(parent), sample_(std::move(sample)), state_(state), now_(now) {
  setObjectName("windowTimeline");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  makeBars();
  observer_ = state_.changes().observe([this](StatsOverlayState::Field field) {
    if (field == StatsOverlayState::Field::sources || field == StatsOverlayState::Field::hotWindow) relayout();
  });
  relayout();
}

WindowTimeline::~WindowTimeline() { state_.changes().remove(observer_); }

void WindowTimeline::setSample(const StatsSample& sample, WallTime now) {
  sample_ = sample;
  now_ = now;
  makeBars();
  relayout();
}

void WindowTimeline::makeBars() {
  auto bars = findChildren<WindowBar*>(Qt::FindDirectChildrenOnly);
  for (auto* bar : bars) {
    const auto kept = std::ranges::find_if(sample_.windows, [&](const auto& w) { return bar->objectName() == QString("windowBar%1").arg(w.id()); });
    if (kept == sample_.windows.end()) delete bar;
  }
  for (const auto& w : sample_.windows) {
    if (auto* bar = findChild<WindowBar*>(QString("windowBar%1").arg(w.id()), Qt::FindDirectChildrenOnly)) {
      if (bar->record() != w) bar->setWindow(w);
      continue;
    }
    auto* bar = new WindowBar(w, false, this);
    bar->hovered = [this, id = w.id()](bool entered) {
      if (entered)
        WindowTimelineLayout::enter(state_, id);
      else
        WindowTimelineLayout::leave(state_, id);
    };
    bar->hide();
  }
}

QSize WindowTimeline::sizeHint() const { return {368, int(layout_.height + topPadding)}; }

void WindowTimeline::resizeEvent(QResizeEvent*) { relayout(); }

void WindowTimeline::relayout() {
  const double oldHeight = layout_.height;
  layout_ = WindowTimelineLayout::of(sample_, state_.sources(), state_.hotWindow(), width(), now_);
  setFixedHeight(int(layout_.height + topPadding));
  if (oldHeight != layout_.height) updateGeometry();
  for (auto* bar : findChildren<WindowBar*>(Qt::FindDirectChildrenOnly)) bar->hide();
  for (const auto& b : layout_.bars) {
    auto* bar = findChild<WindowBar*>(QString("windowBar%1").arg(b.id), Qt::FindDirectChildrenOnly);
    if (!bar) continue;
    bar->setGeometry(QRectF(b.x, topPadding + WindowTimelineLayout::trackTop, b.width, WindowTimelineLayout::trackHeight)
                         .toAlignedRect());
    bar->setHot(b.hot);
    bar->raise();  // later windows lie over earlier ones
    bar->show();
  }
  update();
}

void WindowTimeline::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(0, topPadding);
  const double w = width();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, int(255 * 0.03)));
  painter.drawRoundedRect(QRectF(0, WindowTimelineLayout::trackTop, w, WindowTimelineLayout::trackHeight), 4, 4);

  // The labels: centred under their bars (the bars themselves are child widgets over this).
  const QFont small = graphicsFont(9, true);
  painter.setFont(small);
  const QFontMetricsF metrics(small);
  for (const auto& b : layout_.bars) {
    QStringList lines{q(b.time)};
    if (b.first) lines << q(*b.first);
    const double lineHeight = metrics.height();
    double top = b.labelY - lineHeight * lines.size() / 2;
    painter.setPen(toneColour(b.tone));
    for (const QString& text : lines) {
      const double textWidth = metrics.horizontalAdvance(text);
      painter.drawText(QRectF(b.labelX - textWidth / 2, top, textWidth + 1, lineHeight), Qt::AlignCenter, text);
      top += lineHeight;
    }
  }
  const QFont tiny = graphicsFont(8.5, true);
  painter.setFont(tiny);
  const QFontMetricsF tinyMetrics(tiny);
  if (layout_.lookAheadX) {
    QPen dashed(brand::textTertiary(), 1, Qt::CustomDashLine, Qt::FlatCap);
    dashed.setDashPattern({2, 2});
    painter.setPen(dashed);
    painter.drawLine(QPointF(*layout_.lookAheadX + 0.5, 4), QPointF(*layout_.lookAheadX + 0.5, 26));
    painter.setPen(brand::textTertiary());
    painter.drawText(QPointF(*layout_.lookAheadX + 2, -6 + tinyMetrics.ascent()), q(*layout_.lookAheadLabel));
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(brand::text());
  painter.drawRoundedRect(QRectF(layout_.playheadX - 1, 2, 2, 26), 1, 1);
  painter.setPen(brand::textSecondary());
  painter.drawText(QPointF(layout_.playheadX - 8, -8 + tinyMetrics.ascent()), tr("now"));
}

WindowLine::WindowLine(StatsSample sample, StatsOverlayState& state, WallTime now, QWidget* parent)
    : StatsPanelPart(parent), sample_(std::move(sample)), state_(state), now_(now) {
  setObjectName("windowLine");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(1);
  for (int i = 0; i < 3; ++i) {
    lines_[i] = graphicsLabel({}, brand::textSecondary(), 10.5, true, this);
    lines_[i]->setObjectName(QString("windowLine%1").arg(i + 1));
    column->addWidget(lines_[i]);
  }
  lines_[0]->setTextFormat(Qt::RichText);
  observer_ = state_.changes().observe([this](StatsOverlayState::Field field) {
    if (field == StatsOverlayState::Field::hotWindow) refresh();
  });
  if (sample_.windows.empty()) hide();  // with no windows the view is empty
  refresh();
}

WindowLine::~WindowLine() { state_.changes().remove(observer_); }

void WindowLine::setSample(const StatsSample& sample, WallTime now) {
  sample_ = sample;
  now_ = now;
  setVisible(!sample_.windows.empty());
  refresh();
}

void WindowLine::refresh() {
  const auto text = WindowLineText::of(sample_, state_.hotWindow(), now_);
  if (!text) return;
  QString first = span(q(text->range), brand::honey()) + span(q(text->outcome), brand::textSecondary());
  if (text->hint) first += span(q(*text->hint), brand::textTertiary());
  lines_[0]->setText(first);
  lines_[1]->setText(q(text->timings));
  lines_[2]->setVisible(text->report.has_value());
  if (text->report) {
    lines_[2]->setText(q(*text->report));
    QPalette palette = lines_[2]->palette();
    palette.setColor(QPalette::WindowText, text->reportWarns ? StatsStyle::warn() : brand::textSecondary());
    lines_[2]->setPalette(palette);
  }
}

}  // namespace tamsel::player::stats_views
