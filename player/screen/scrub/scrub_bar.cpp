#include "player/screen/scrub/scrub_bar.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/chrome/fade.h"
#include "player/screen/scrub/scrub_fine_ruler.h"
#include "player/screen/scrub/scrub_preview_card.h"
#include "player/screen/scrub/scrub_text.h"

namespace tamsel::player::chrome {

namespace {

// A continuous-corner capsule from x, `w` wide; nothing when it has no width.
void capsule(QPainter& painter, double x, double y, double w, double h, const QColor& colour) {
  if (!(w > 0)) return;
  QPainterPath shape;
  const double radius = std::min(w, h) / 2;
  shape.addRoundedRect(QRectF(x, y, w, h), radius, radius);
  painter.fillPath(shape, colour);
}

}  // namespace

std::string shortClock(const QDateTime& time) { return QLocale().toString(time.time(), QLocale::ShortFormat).toStdString(); }

double ScrubBar::barThickness(const Fields& fields) { return fields.thickness.value_or(fields.focused ? 12 : 6); }

double ScrubBar::previewCardLeft(double width, double preview, double duration) {
  const double half = ScrubPreviewCard::cardWidth / 2.0;
  return std::min(width - ScrubPreviewCard::cardWidth, std::max(0.0, width * trackFraction(preview, duration) - half));
}

ScrubBar::TimeRow ScrubBar::timeRow(const Fields& f) {
  TimeRow row{.leading = f.format(f.preview.value_or(f.value))};
  if (f.captionReach && *f.captionReach > f.value) {
    const double ahead = std::min(std::trunc(*f.captionReach - f.value), 9e15);
    row.captions = QObject::tr("captions %lld s ahead").replace("%lld", QString::number((long long)ahead)).toStdString();
  }
  if (f.preview) {
    row.trailing = "\u2212" + f.format(f.duration - *f.preview);
  } else {
    // Rates under 0.1, a paused 0 among them, count as 0.1; a distant end saturates.
    const double left = std::clamp((f.duration - f.value) / std::max(f.speed, 0.1), -1e11, 1e11);
    row.trailing = QObject::tr("ends ").toStdString() + f.clock(f.now().addMSecs(qint64(std::isnan(left) ? 0 : left * 1000)));
  }
  return row;
}

void ScrubBar::drawTrack(QPainter& painter, const QRectF& layer, const Fields& f) {
  const double h = barThickness(f);
  const QRectF bar(layer.left(), layer.top() + (layer.height() - h) / 2, layer.width(), h);
  if (f.showChapters || f.showBuffered) {
    drawChapteredTrack(painter, bar, f.value, f.duration, f.showBuffered ? f.buffered : std::nullopt,
                       f.showChapters ? f.chapters : std::vector<Chapter>{});
    return;
  }
  const double w = bar.width();
  auto position = [&](double t) { return w * trackFraction(t, f.duration); };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  capsule(painter, bar.left(), bar.top(), w, h, brand::withOpacity(brand::mist(), 0.25));
  if (f.captionReach) capsule(painter, bar.left(), bar.top(), position(*f.captionReach), h, brand::withOpacity(brand::honey(), 0.35));
  capsule(painter, bar.left(), bar.top(), position(f.value), h, brand::honey());
  if (f.showPreviewMark && f.preview)
    capsule(painter, bar.left() + position(*f.preview) - 2, bar.center().y() - 14, 4, 28, Qt::white);
  painter.restore();
}

// The track layer: measures its width and draws the bar across it.
class ScrubBar::Track : public QWidget {
 public:
  Track(const Fields& fields, QWidget* parent) : QWidget(parent), fields_(fields) { setObjectName("scrubBarTrack"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawTrack(painter, QRectF(rect()), fields_);
  }
  // The overlays follow the track's own width, which the layout sets after the bar's resize.
  void resizeEvent(QResizeEvent*) override { static_cast<ScrubBar*>(parentWidget())->placeOverlays(); }

 private:
  const Fields& fields_;
};

ScrubBar::ScrubBar(QWidget* parent) : QWidget(parent) {
  setObjectName("scrubBar");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  track_ = new Track(fields_, this);
  stack->addWidget(track_, 1);
  row_ = new QWidget(this);
  row_->setObjectName("scrubTimeRow");
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(0, 0, 0, 0);
  leading_ = scrubLabel("scrubTimeLeading", captionPoints, QFont::Normal, brand::text(), row_);
  captions_ = scrubLabel("scrubTimeCaptions", captionPoints, QFont::Normal, brand::textSecondary(), row_);
  trailing_ = scrubLabel("scrubTimeTrailing", captionPoints, QFont::Normal, brand::text(), row_);
  row->addWidget(leading_);
  row->addStretch();
  row->addWidget(captions_);
  row->addStretch();
  row->addWidget(trailing_);
  stack->addWidget(row_);
  set({});
}

ScrubBar::~ScrubBar() {
  rulerFade_.reset();
  delete card_.data();
  delete ruler_.data();
}

QWidget& ScrubBar::trackLayer() const { return *track_; }
ScrubPreviewCard* ScrubBar::previewCard() const { return card_ && card_->isVisible() ? card_.data() : nullptr; }
ScrubFineRuler* ScrubBar::fineRuler() const { return ruler_ && ruler_->isVisible() ? ruler_.data() : nullptr; }

void ScrubBar::animateOn(platform::Clock& clock) { clock_ = &clock; }

void ScrubBar::set(Fields fields) {
  fields_ = std::move(fields);
  // A function the host left empty is the standard one.
  const Fields standard;
  if (!fields_.chapterTitle) fields_.chapterTitle = standard.chapterTitle;
  if (!fields_.format) fields_.format = standard.format;
  if (!fields_.clock) fields_.clock = standard.clock;
  if (!fields_.now) fields_.now = standard.now;
  if (fields_.showTimeRow) {
    track_->setFixedHeight(int(std::round(fields_.trackArea)));
    const TimeRow texts = timeRow(fields_);
    leading_->setText(QString::fromStdString(texts.leading));
    captions_->setText(QString::fromStdString(texts.captions.value_or("")));
    captions_->setVisible(texts.captions.has_value());
    trailing_->setText(QString::fromStdString(texts.trailing));
  } else {
    track_->setMinimumHeight(0);
    track_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  row_->setVisible(fields_.showTimeRow);
  // The stack with the time row takes its own height; the track alone fills what the host offers.
  setSizePolicy(QSizePolicy::Preferred, fields_.showTimeRow ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  track_->update();
  placeOverlays();
}

void ScrubBar::placeOverlays() {
  QWidget* host = window();
  const bool shown = isVisible() && host != this;
  const bool rulerWanted = shown && fields_.precision && fields_.preview;
  const bool cardWanted = shown && fields_.showPreviewCard && fields_.preview;
  const QPoint corner = track_->mapTo(host, QPoint(0, 0));
  const double w = track_->width();
  // Made once, in the window so that they may stand above the bar; moved with a new window.
  auto adopt = [host](QWidget* overlay) {
    if (overlay->parentWidget() != host) overlay->setParent(host);
  };
  if (!ruler_) rulerFade_.reset();  // the window let the ruler go
  if (rulerWanted) {
    if (!ruler_) ruler_ = new ScrubFineRuler(host);
    adopt(ruler_);
    ruler_->set(*fields_.preview, fields_.duration, fields_.format);
    ruler_->setGeometry(corner.x(), corner.y() - 78, int(w), ScrubFineRuler::rulerHeight);
    if (clock_ && !rulerFade_) rulerFade_ = std::make_unique<Fade>(*ruler_, *clock_, rulerFadeSeconds, false);
    if (rulerFade_) rulerFade_->setShown(true);
    else ruler_->show();
    ruler_->raise();
  } else if (rulerFade_) {
    rulerFade_->setShown(false);
  } else if (ruler_) {
    ruler_->hide();
  }
  if (cardWanted) {
    if (!card_) card_ = new ScrubPreviewCard(host);
    adopt(card_);
    card_->set({.seconds = *fields_.preview,
                .chapter = fields_.chapterTitle(*fields_.preview),
                .image = fields_.previewImage,
                .precision = fields_.precision,
                .format = fields_.format});
    card_->move(corner.x() + int(std::round(previewCardLeft(w, *fields_.preview, fields_.duration))), corner.y() - 340);
    card_->show();
    card_->raise();
  } else if (card_) {
    card_->hide();
  }
}

void ScrubBar::resizeEvent(QResizeEvent*) { placeOverlays(); }
void ScrubBar::moveEvent(QMoveEvent*) { placeOverlays(); }
void ScrubBar::showEvent(QShowEvent*) { placeOverlays(); }
void ScrubBar::hideEvent(QHideEvent*) {
  // Only hidden here: the window may be walking its children (the overlays among them) right now.
  if (ruler_) {
    ruler_->hide();
    if (rulerFade_) rulerFade_->setShown(false);  // settles at once: the ruler is hidden already
  }
  if (card_) card_->hide();
}

}  // namespace tamsel::player::chrome
