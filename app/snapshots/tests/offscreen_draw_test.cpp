// The offscreen capture: a real PNG at the requested size in points, read back with Qt's decoder and
// checked against its header read by python3, after the settle time on a manual clock, with its log line.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "app/snapshots/offscreen_draw.h"
#include "app/snapshots/tests/png_header.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::snapshots {
namespace {

namespace kit = platform::ui::testing;

TEST(OffscreenDraw, WritesThePNGAfterTheSettleTimeAndLogsIt) {
  kit::app();
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(300)}};
  platform::MainQueue main;
  std::vector<std::string> log;
  platform::testing::TempFolder folder("offscreen-draw");
  const auto file = folder.path() / "page.png";
  bool done = false;
  OffscreenDraw{main, clock, [&](std::string_view line) { log.emplace_back(line); }}.draw(
      new QLabel("Settings"), QSize(1100, 9000), file, [&] { done = true; });
  clock.advance(std::chrono::milliseconds(1900));
  main.runPending();
  EXPECT_FALSE(std::filesystem::exists(file)) << "nothing before the settle time";
  clock.advance(std::chrono::milliseconds(100));
  main.runPending();
  ASSERT_TRUE(done);
  QImage image(QString::fromStdString(file.string()));
  ASSERT_FALSE(image.isNull());
  // At the grab's ratio (1 offscreen): the requested points.
  const double ratio = image.width() / 1100.0;
  EXPECT_GE(ratio, 1.0);
  EXPECT_EQ(image.height(), static_cast<int>(9000 * ratio));
  EXPECT_EQ(log, (std::vector<std::string>{"SETTINGS: snapshot written 1100×9000"}));
  // The file's own header, read outside Qt.
  EXPECT_EQ(pngHeaderSize(file), "True " + std::to_string(image.width()) + " " + std::to_string(image.height()) + "\n");

  // An unwritable place: "failed", and the completion still runs.
  OffscreenDraw{main, clock, [&](std::string_view line) { log.emplace_back(line); }}.draw(
      new QLabel("x"), QSize(160, 64), folder.path() / "missing" / "x.png", [] {});
  clock.advance(std::chrono::seconds(2));
  main.runPending();
  EXPECT_EQ(log.back(), "SETTINGS: snapshot failed 160×64");
}

}  // namespace
}  // namespace tamsel::app::snapshots
