#include "player/browse/artwork.h"

#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "platform/async/task.h"
#include "player/brand/brand.h"

namespace tamsel::player::browse {

Artwork::Artwork(const BrowseEnvironment& env, std::optional<std::string> url, double aspect, QWidget* parent)
    : QWidget(parent), url_(std::move(url)), aspect_(aspect) {
  setObjectName("artwork");
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (!url_ || !env.artwork || !env.main) return;
  platform::async::spawn(env.main->executor(), [self = QPointer<Artwork>(this), load = env.artwork,
                                                 url = *url_]() -> platform::async::Async<void> {
    auto bytes = co_await load(url);
    if (!self || !bytes) co_return;  // the view went, or the image did not load: the placeholder stays
    QImage image;
    if (!image.loadFromData(bytes->data(), static_cast<int>(bytes->size()))) co_return;
    self->image_ = std::move(image);
    self->update();
  });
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

int Artwork::heightForWidth(int width) const { return static_cast<int>(std::lround(width / aspect_)); }

QSize Artwork::sizeHint() const { return {160, heightForWidth(160)}; }

void Artwork::paintEvent(QPaintEvent*) {
  const QRectF area = box();
  if (area.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(area, cornerRadius, cornerRadius);
  painter.setClipPath(clip);
  painter.fillRect(area, brand::inkRaised());
  if (image_.isNull()) return;
  // Fill the box keeping the image's proportions; the clip cuts what overflows, equally each side.
  const double scale = std::max(area.width() / image_.width(), area.height() / image_.height());
  const QSizeF drawn(image_.width() * scale, image_.height() * scale);
  const QRectF target(area.center().x() - drawn.width() / 2, area.center().y() - drawn.height() / 2, drawn.width(),
                      drawn.height());
  painter.drawImage(target, image_);
}

}  // namespace tamsel::player::browse
