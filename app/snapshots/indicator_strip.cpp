#include "app/snapshots/indicator_strip.h"

#include <array>
#include <memory>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "app/snapshots/png_file.h"
#include "platform/ui/dynamic_color.h"

namespace tamsel::app::snapshots {
namespace {

using indicator::DictationIndicatorMotionView;
constexpr QSize stripPoints(160, 64);

QWidget* tile(QWidget& strip, int x, QColor background, platform::ui::Appearance appearance) {
  auto* tile = new QWidget(&strip);
  tile->setGeometry(x, 0, 80, 64);
  tile->setAutoFillBackground(true);
  QPalette palette = tile->palette();
  palette.setColor(QPalette::Window, background);
  tile->setPalette(palette);
  platform::ui::setAppearance(*tile, appearance);
  return tile;
}

}  // namespace

void IndicatorStrip::render(std::filesystem::path file, std::function<void()> then) const {
  // The strip is held by the delayed work itself, so a later request cannot drop it.
  std::shared_ptr<QWidget> strip(new QWidget(nullptr, Qt::FramelessWindowHint));
  strip->setAttribute(Qt::WA_DontShowOnScreen);
  strip->setFixedSize(stripPoints);
  strip->move(-30000, -30000);
  QWidget* dark = tile(*strip, 0, QColor::fromRgbF(0.16f, 0.16f, 0.16f), platform::ui::Appearance::dark);
  QWidget* light = tile(*strip, 80, Qt::white, platform::ui::Appearance::light);
  std::array<DictationIndicatorMotionView*, 2> views{};
  for (int i = 0; i < 2; ++i) {
    // Both run the same motion: one phase, one set of levels, one seed.
    views[i] = new DictationIndicatorMotionView(indicator::DictationIndicatorPhase::markedText(), {0.6f, 0.5f, 0.4f}, 7,
                                                motion, i == 0 ? dark : light);
    views[i]->pillOverride = i == 0;
    views[i]->setGeometry(16, 8, 48, 48);
  }
  auto capture = [strip, views, file = std::move(file), then = std::move(then)] {
    for (DictationIndicatorMotionView* view : views) {
      for (int frame = 0; frame < motionFrames; ++frame) view->motion().step(1.0 / 60);
      view->updateLayerColors();  // applies the advanced frame to the view's bounds too
    }
    QImage image(stripPoints * pixelsPerPoint, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.scale(pixelsPerPoint, pixelsPerPoint);
      strip->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    (void)writePNG(image, file);
    if (then) then();
  };
  clock.wakeAt(clock.now() + settleTime, [&main = main, capture = std::move(capture)] { main.async(capture); });
}

}  // namespace tamsel::app::snapshots
