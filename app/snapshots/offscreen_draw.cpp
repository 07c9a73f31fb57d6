#include "app/snapshots/offscreen_draw.h"

#include <memory>

#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include "app/snapshots/png_file.h"
#include "app/views/kit/palette.h"

namespace tamsel::app::snapshots {

std::unique_ptr<QWidget> paperWindow(QWidget* view) {
  auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->setAutoFillBackground(true);
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, views::Ov::paper().resolve(*window));
  window->setPalette(palette);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  if (view != nullptr) layout->addWidget(view);
  return window;
}

void OffscreenDraw::draw(QWidget* view, QSize points, std::filesystem::path file, std::function<void()> then) const {
  // The window is held by the delayed work itself, so a later request cannot drop it.
  std::shared_ptr<QWidget> window = paperWindow(view);
  window->setFixedSize(points);
  window->move(-30000, -30000);
  auto capture = [window, points, file = std::move(file), then = std::move(then), log = textLog]() {
    window->layout()->activate();
    const QPixmap pixmap = window->grab();
    if (pixmap.isNull()) return;
    const bool written = writePNG(pixmap.toImage(), file);
    if (log) {
      log(std::string("SETTINGS: snapshot ") + (written ? "written" : "failed") + " " + std::to_string(points.width()) + "×" +
          std::to_string(points.height()));
    }
    if (then) then();
  };
  clock.wakeAt(clock.now() + settleTime, [&main = main, capture = std::move(capture)] { main.async(capture); });
}

}  // namespace tamsel::app::snapshots
