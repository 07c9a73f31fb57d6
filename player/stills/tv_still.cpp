#include "player/stills/tv_still.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "player/captions/views/caption_cue_view.h"
#include "player/captions/views/caption_overlay.h"
#include "player/stills/still_parts.h"
#include "player/stills/still_samples.h"
#include "player/stills/synthetic_film.h"

namespace tamsel::player::stills {

namespace {
constexpr double canvasWidth = 1920, canvasHeight = 1080;

// The layout guides over the film: the safe area (the canvas less 80 points left and right and 60 at
// top and bottom) stroked inside its edge in green, and the picture's rectangle in red.
class Guides : public QWidget {
 public:
  Guides(QRectF picture, QWidget* parent) : QWidget(parent), picture_(picture) {
    setObjectName("tvGuides");
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(0, 1, 0, 0.8f), 2));
    painter.drawRect(QRectF(80, 60, canvasWidth - 160, canvasHeight - 120).adjusted(1, 1, -1, -1));
    painter.setPen(QPen(QColor::fromRgbF(1, 0, 0, 0.8f), 1));
    painter.drawRect(picture_);
  }

 private:
  QRectF picture_;
};

}  // namespace

TVStill::TVStill(QSizeF display, const DisplayCue& cue, bool guides, double scale, const CaptionStyle& style,
                 QWidget* parent)
    : QWidget(parent) {
  setObjectName("tvStill");
  forceDark(*this);
  setFixedSize(int(canvasWidth), int(canvasHeight));
  const auto layout = captions_views::CueOverlay::layout(QSizeF(canvasWidth, canvasHeight),
                                                        PictureSize{display.width(), display.height()}, style,
                                                        captions_views::CaptionMetrics::tv().scaled(scale));
  const auto& p = layout.picture;
  const QRectF picture(p.x, p.y, p.width, p.height);
  auto* film = new SyntheticFilm(Scene::dusk, 0, this);
  film->setGeometry(picture.toRect());
  if (guides) (new Guides(picture, this))->setGeometry(rect());
  auto* caption = new captions_views::CaptionCueView(cue, style, layout.points, stillNow, p.width, this);
  caption->setObjectName("tvCaption");
  const QSize ideal = caption->sizeHint();
  const int width = int(std::min<double>(ideal.width(), layout.block.width));
  caption->setGeometry(int(std::round(p.midX() - width / 2.0)), int(std::round(layout.block.bottom() - ideal.height())),
                       width, ideal.height());
}

void TVStill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

}  // namespace tamsel::player::stills
