// The live main-window image: the main window's grab and the panels in front of it at their places,
// checked pixel by pixel, its size also read from the file's own header by python3.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "app/snapshots/live_overview.h"
#include "app/snapshots/tests/png_header.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::snapshots {
namespace {

namespace kit = platform::ui::testing;

TEST(LiveOverview, ComposesTheMainWindowAndThePanelsInFrontOfIt) {
  kit::app();
  const auto file = kit::snapshotFile("snapshots", "live_overview");
  std::filesystem::remove(file);
  std::vector<std::string> log;
  auto textLog = [&](std::string_view line) { log.emplace_back(line); };

  renderLiveOverview(file, textLog);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(log, (std::vector<std::string>{"SETTINGS: live snapshot found no Overview window"}));

  auto paint = [](QWidget& widget, QColor colour) {
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
  };
  QWidget window;
  window.setWindowTitle("Tamsel");  // found by its title when no window has the main window's name
  paint(window, Qt::blue);
  window.setGeometry(200, 200, 300, 200);
  window.show();
  QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  paint(panel, Qt::red);
  panel.setGeometry(180, 180, 40, 40);  // over the window's top-left corner, half in the margin
  panel.show();
  QWidget faraway(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  paint(faraway, Qt::green);
  faraway.setGeometry(1200, 1200, 40, 40);
  faraway.show();
  QWidget other;  // an ordinary window is no panel: never drawn in
  paint(other, Qt::yellow);
  other.setGeometry(450, 350, 40, 40);
  other.show();
  QApplication::processEvents();

  log.clear();
  renderLiveOverview(file, textLog);
  EXPECT_EQ(log, (std::vector<std::string>{"SETTINGS: live snapshot written"}));
  QImage image(QString::fromStdString(file.string()));
  const double ratio = window.devicePixelRatioF();
  ASSERT_EQ(image.size(), QSize(380 * ratio, 280 * ratio));
  EXPECT_EQ(pngHeaderSize(file),
            "True " + std::to_string(image.width()) + " " + std::to_string(image.height()) + "\n");
  auto at = [&](int x, int y) { return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio)); };
  EXPECT_EQ(at(5, 5).alpha(), 0) << "the margin stays clear";
  EXPECT_EQ(at(200, 150), QColor(Qt::blue));
  EXPECT_EQ(at(30, 30), QColor(Qt::red)) << "the panel over the window's corner";
  EXPECT_EQ(at(305, 205), QColor(Qt::blue)) << "the other window is not a panel";
  for (const QColor& colour : {QColor(Qt::green), QColor(Qt::yellow)}) {
    for (int y = 0; y < image.height(); y += 4)
      for (int x = 0; x < image.width(); x += 4) ASSERT_NE(image.pixelColor(x, y), colour);
  }

  // The main window's own name is preferred to the title.
  QWidget named;
  named.setObjectName("tamsel-main-overview");
  named.setGeometry(600, 600, 100, 50);
  named.show();
  QApplication::processEvents();
  EXPECT_EQ(visibleOverviewWindow(), &named);
  named.hide();
  EXPECT_EQ(visibleOverviewWindow(), &window);
}

}  // namespace
}  // namespace tamsel::app::snapshots
