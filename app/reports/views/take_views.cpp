#include "app/reports/views/take_views.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/reports/views/report_paint.h"
#include "app/reports/views/take_waveform.h"
#include "app/views/kit/elided_label.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/padded_style.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::reports_views {

using views::Ov;

namespace {

// A button that draws the play or stop symbol, on a filled circle when `round`, else bare (the
// row's whole surface, the symbol drawn by the row).
class PlayControl : public QAbstractButton {
 public:
  PlayControl(TakeView& view, bool round, QWidget* parent) : QAbstractButton(parent), view_(view), round_(round) {
    setObjectName("takePlay");
    setCursor(Qt::PointingHandCursor);
    if (round_) setFixedSize(38, 38);
    else platform::ui::showFocusRingOn(*this, 9);  // the row's: over the symbol and time it holds
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!round_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Ov::inkSolid().resolve(*this));
    // Focused, the ink disc steps in from a ring on the window's colour, where a ring shows.
    const bool ringed = platform::ui::showsFocusRing(*this);
    const double inset = ringed ? platform::ui::PaddedStyle::ringWidth + 1 : 0;
    painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
    platform::ui::drawFocusRing(painter, *this, QRectF(rect()), width() / 2.0);
    const QPixmap symbol = platform::ui::symbolPixmap(view_.symbolName(), 13, Ov::onInk().resolve(*this), devicePixelRatioF());
    painter.drawPixmap(QPointF((width() - 13) / 2.0, (height() - 13) / 2.0), symbol);
  }

 private:
  TakeView& view_;
  bool round_;
};

}  // namespace

TakeBars::TakeBars(double scale, double offset, double maxBarWidth, QWidget* parent)
    : QWidget(parent), scale_(scale), offset_(offset), maxBarWidth_(maxBarWidth) {
  setObjectName("takeBars");
}

void TakeBars::setBars(std::vector<float> bars) {
  bars_ = std::move(bars);
  update();
}

void TakeBars::paintEvent(QPaintEvent*) {
  if (bars_.empty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double gap = 2;
  const double count = static_cast<double>(bars_.size());
  const double width = std::clamp((this->width() - gap * (count - 1)) / count, 1.0, maxBarWidth_);
  const QColor ink = Ov::ink(0.45).resolve(*this);
  double x = 0;
  for (float h : bars_) {
    const double barHeight = std::min<double>(this->barHeight(h), height());
    fillRounded(painter, QRectF(x, (height() - barHeight) / 2, width, barHeight), 1, ink);
    x += width + gap;
  }
}

TakeView::TakeView(DictationReports::Dictation take, TakePlayer& player, std::size_t barCount, QWidget* parent)
    : QWidget(parent), take_(std::move(take)), player_(player), barCount_(barCount) {
  token_ = player_.changes().observe([this](bool) {
    update();
    if (button_) button_->update();
  });
}

TakeView::~TakeView() { player_.changes().remove(token_); }

void TakeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (bars_->bars().empty()) bars_->setBars(TakeWaveform::bars(audio(), barCount_));
}

// TakeRow ---------------------------------------------------------------------------------------

TakeRow::TakeRow(DictationReports::Dictation take, TakePlayer& player, QWidget* parent)
    : TakeView(std::move(take), player, 10, parent) {
  setObjectName("takeRow");
  setFixedHeight(34);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10 + 16 + 10, 8, 10, 8);  // the symbol is drawn in the first 16 points
  row->setSpacing(10);
  bars_ = new TakeBars(14, 4, 2, this);
  bars_->setFixedSize(10 * 2 + 9 * 2, 18);
  row->addWidget(bars_);
  // What was heard, a line in a row of fixed height: elided at the row's width, whole in its tooltip.
  auto* text = new views::ElidedLabel(QString::fromStdString(take_.got), Qt::ElideRight, this);
  text->setObjectName("takeText");
  text->setFont(views::TamselFont::ctFont(15, 400));
  row->addWidget(text, 1);
  // The row's 34 points hold a line of this size only with its margins trimmed: it grows instead.
  setFixedHeight(std::max(height(), text->fontMetrics().height() + 16));
  button_ = new PlayControl(*this, false, this);
  QObject::connect(button_, &QAbstractButton::clicked, this, [this] { player_.toggle(audio()); });
}

void TakeRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  button_->setGeometry(rect());
  button_->raise();
}

void TakeRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, QRectF(rect()), 9, Ov::ink(0.04).resolve(*this));
  const QPixmap symbol = platform::ui::symbolPixmap(symbolName(), 11, Ov::secondary().resolve(*this), devicePixelRatioF());
  painter.drawPixmap(QPointF(10 + (16 - 11) / 2.0, (height() - 11) / 2.0), symbol);
}

// BigPlayer -------------------------------------------------------------------------------------

BigPlayer::BigPlayer(DictationReports::Dictation take, TakePlayer& player, QWidget* parent)
    : TakeView(std::move(take), player, 28, parent) {
  setObjectName("bigPlayer");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  button_ = new PlayControl(*this, true, this);
  QObject::connect(button_, &QAbstractButton::clicked, this, [this] { player_.toggle(audio()); });
  row->addWidget(button_);
  bars_ = new TakeBars(19, 3, 5, this);
  bars_->setFixedHeight(30);
  row->addWidget(bars_, 1);
  auto* length = new QLabel(QString::fromStdString(clock(take_.audioSeconds)), this);
  length->setObjectName("takeClock");
  QFont font = systemFont(13);
  length->setFont(font);
  QPalette palette = length->palette();
  palette.setColor(QPalette::WindowText, Ov::secondary().resolve(*this));
  length->setPalette(palette);
  row->addWidget(length);
}

std::string BigPlayer::clock(double seconds) {
  const long long whole = std::llround(seconds);
  const long long s = whole % 60;
  return std::to_string(whole / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

void BigPlayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  fillRounded(painter, QRectF(rect()), 10, Ov::ink(0.04).resolve(*this));
}

}  // namespace tamsel::app::reports_views
