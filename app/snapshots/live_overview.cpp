#include "app/snapshots/live_overview.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "app/snapshots/caret_sources.h"
#include "app/snapshots/png_file.h"

namespace tamsel::app::snapshots {

QWidget* visibleOverviewWindow() {
  if (QWidget* named = visibleMainWindow()) return named;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->windowTitle() == "Tamsel") return window;
  }
  return nullptr;
}

void renderLiveOverview(const std::filesystem::path& file, const std::function<void(std::string_view)>& textLog) {
  QWidget* main = visibleOverviewWindow();
  if (main == nullptr) {
    if (textLog) textLog("SETTINGS: live snapshot found no Overview window");
    return;
  }
  // Desktop coordinates, top-left origin: the grabs are of the windows' contents.
  const QRect region = main->geometry().adjusted(-liveOverviewMargin, -liveOverviewMargin, liveOverviewMargin,
                                                 liveOverviewMargin);
  const qreal scale = main->devicePixelRatioF();
  QImage image(region.size() * scale, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return;
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    const QPixmap window = main->grab();
    if (!window.isNull()) painter.drawPixmap(QRect(main->geometry().topLeft() - region.topLeft(), main->size()), window);
    for (QWidget* panel : QApplication::topLevelWidgets()) {
      if (panel == main || !panel->isVisible() || panel->windowType() != Qt::Tool) continue;
      if (!panel->geometry().intersects(region)) continue;
      painter.save();
      painter.setOpacity(panel->windowOpacity());
      painter.drawPixmap(QRect(panel->geometry().topLeft() - region.topLeft(), panel->size()), panel->grab());
      painter.restore();
    }
  }
  (void)writePNG(image, file);
  if (textLog) textLog("SETTINGS: live snapshot written");
}

}  // namespace tamsel::app::snapshots
