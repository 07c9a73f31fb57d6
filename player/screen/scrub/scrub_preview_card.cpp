#include "player/screen/scrub/scrub_preview_card.h"

#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/screen/scrub/scrub_text.h"
#include "player/screen/scrub/scrub_track.h"

namespace tamsel::player::chrome {

std::string previewCardTime(double seconds, bool precision, const std::function<std::string(double)>& format) {
  std::string text = format(seconds);
  if (precision) {
    const double tenths = std::floor(seconds * 10);
    const int digit = std::isfinite(tenths) ? int(std::fmod(std::fmod(tenths, 10) + 10, 10)) : 0;
    text += "." + std::to_string(digit);
  }
  return text;
}

// The picture: the image filling 400 × 225 with its proportion kept (the overflow cropped), clipped
// to a 12-point rounded rectangle; without one an ink plate of the same shape.
class ScrubPreviewCard::Picture : public QWidget {
 public:
  explicit Picture(QWidget* parent) : QWidget(parent) {
    setObjectName("scrubPreviewPicture");
    setFixedSize(400, 225);
  }
  void setImage(std::optional<QImage> image) {
    image_ = std::move(image);
    update();
  }
  const std::optional<QImage>& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    if (!image_ || image_->isNull()) return painter.fillPath(shape, brand::ink());
    painter.setClipPath(shape);
    const QSizeF filled = QSizeF(image_->size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(QPointF((width() - filled.width()) / 2, (height() - filled.height()) / 2), filled), *image_);
  }

 private:
  std::optional<QImage> image_;
};

ScrubPreviewCard::ScrubPreviewCard(QWidget* parent) : QWidget(parent) {
  setObjectName("scrubPreviewCard");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedWidth(cardWidth);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(12, 12, 12, 12);
  stack->setSpacing(10);
  stack->setAlignment(Qt::AlignHCenter);
  picture_ = new Picture(this);
  stack->addWidget(picture_, 0, Qt::AlignHCenter);
  time_ = scrubLabel("scrubPreviewTime", title3Points, QFont::DemiBold, brand::text(), this);
  stack->addWidget(time_, 0, Qt::AlignHCenter);
  chapter_ = scrubLabel("scrubPreviewChapter", calloutPoints, QFont::Normal, brand::textSecondary(), this);
  stack->addWidget(chapter_, 0, Qt::AlignHCenter);
  auto* hintRow = new QHBoxLayout;
  hintRow->setSpacing(4);
  hintIcon_ = new QLabel(this);
  hintIcon_->setObjectName("scrubPreviewHintIcon");
  hintRow->addWidget(hintIcon_);
  hint_ = scrubLabel("scrubPreviewHint", captionPoints, QFont::DemiBold, brand::textSecondary(), this);
  hintRow->addWidget(hint_);
  stack->addLayout(hintRow);
  stack->setAlignment(hintRow, Qt::AlignHCenter);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, int(0.7 * 255)));
  shadow->setBlurRadius(30);
  shadow->setOffset(0, 12);
  setGraphicsEffect(shadow);
  set({});
}

void ScrubPreviewCard::set(Fields fields) {
  fields_ = std::move(fields);
  if (!fields_.format) fields_.format = defaultClock;
  picture_->setImage(fields_.image);
  auto colour = [](QLabel& label, const QColor& c) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, c);
    label.setPalette(palette);
  };
  time_->setText(QString::fromStdString(previewCardTime(fields_.seconds, fields_.precision, fields_.format)));
  colour(*time_, fields_.precision ? brand::honey() : brand::text());
  chapter_->setText(QString::fromStdString(fields_.chapter.value_or("")));
  chapter_->setVisible(fields_.chapter.has_value());
  const QColor hintColour = fields_.precision ? brand::honey() : brand::textSecondary();
  hint_->setText(fields_.precision ? tr("Precision · ↓ normal") : tr("↓ precision"));
  colour(*hint_, hintColour);
  const int side = QFontMetrics(hint_->font()).height();
  hintIcon_->setPixmap(platform::ui::symbolPixmap(fields_.precision ? "scope" : "chevron.down", side, hintColour));
  adjustSize();
}

void ScrubPreviewCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  plate.addRoundedRect(QRectF(rect()), 18, 18);
  painter.fillPath(plate, brand::inkRaised());
}

}  // namespace tamsel::player::chrome
