#include "player/browse/artwork.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "platform/async/task.h"
#include "player/brand/brand.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

void loadArtwork(const BrowseEnvironment& env, const std::optional<std::string>& url, QObject& owner,
                 std::function<void(QImage)> done) {
  if (!url || !env.artwork || !env.main) return;
  platform::async::spawn(env.main->executor(), [owner = QPointer<QObject>(&owner), load = env.artwork, url = *url,
                                                done = std::move(done)]() -> platform::async::Async<void> {
    auto bytes = co_await load(url);
    if (!owner || !bytes) co_return;  // the view went, or the image did not load: the placeholder stays
    QImage image;
    if (image.loadFromData(bytes->data(), static_cast<int>(bytes->size()))) done(std::move(image));
  });
}

Artwork::Artwork(const BrowseEnvironment& env, std::optional<std::string> url, double aspect, QWidget* parent)
    : QWidget(parent), url_(std::move(url)), aspect_(aspect) {
  setObjectName("artwork");
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  loadArtwork(env, url_, *this, [this](QImage image) {
    image_ = std::move(image);
    update();
  });
}

void drawFilling(QPainter& painter, const QImage& image, const QRectF& box) {
  if (image.isNull() || box.isEmpty()) return;
  const double scale = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF drawn(image.width() * scale, image.height() * scale);
  painter.drawImage(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                           drawn.height()),
                    image);
}

QRectF Artwork::box() const {
  const double width = this->width(), height = this->height();
  if (width <= 0 || height <= 0) return {};
  double boxWidth = width, boxHeight = width / aspect_;
  if (boxHeight > height) {
    boxHeight = height;
    boxWidth = height * aspect_;
  }
  return {(width - boxWidth) / 2, (height - boxHeight) / 2, boxWidth, boxHeight};
}

void Artwork::setCornerOverlay(QWidget* overlay) {
  overlay_ = overlay;
  const bool hidden = overlay->testAttribute(Qt::WA_WState_ExplicitShowHide) && overlay->isHidden();
  overlay_->setParent(this);
  overlay_->setVisible(!hidden);
  placeOverlay();
}

void Artwork::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlay();
}

void Artwork::placeOverlay() {
  if (!overlay_) return;
  const QRectF area = box();
  const QSize size = overlay_->sizeHint();
  overlay_->setGeometry(static_cast<int>(area.right()) - size.width(), static_cast<int>(area.top()), size.width(),
                        size.height());
}

void Artwork::setShape(Shape shape) {
  shape_ = shape;
  update();
}

void Artwork::setPlaceholderTitle(QString title) {
  placeholderTitle_ = std::move(title);
  update();
}

int Artwork::heightForWidth(int width) const { return static_cast<int>(std::lround(width / aspect_)); }

QSize Artwork::sizeHint() const { return {160, heightForWidth(160)}; }

void Artwork::paintEvent(QPaintEvent*) {
  const QRectF area = box();
  if (area.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  if (shape_ == Shape::round) clip.addEllipse(area);
  else clip.addRoundedRect(area, cornerRadius, cornerRadius);
  painter.setClipPath(clip);
  painter.fillRect(area, brand::inkRaised());
  if (!image_.isNull()) {
    drawFilling(painter, image_, area);
    return;
  }
  if (placeholderTitle_.isEmpty()) return;
  if (shape_ == Shape::round) {
    painter.setFont(styleFont(TextStyle::title3, QFont::DemiBold));
    painter.setPen(brand::textSecondary());
    painter.drawText(area, Qt::AlignCenter, placeholderTitle_);
    return;
  }
  // The title in the middle, wrapped within a tenth of the box's width of its edges; a title too long
  // for the box is cut by it (the name under the cell shows it whole).
  painter.setFont(styleFont(area.width() < 200 ? TextStyle::callout : TextStyle::title3, QFont::DemiBold));
  painter.setPen(brand::textTertiary());
  const double inset = area.width() / 10;
  painter.drawText(area.adjusted(inset, inset, -inset, -inset), Qt::AlignCenter | Qt::TextWordWrap, placeholderTitle_);
}

}  // namespace tamsel::player::browse
