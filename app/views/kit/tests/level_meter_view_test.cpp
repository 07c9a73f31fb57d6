#include <algorithm>
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include <QPainter>
#include <QVBoxLayout>

#include "app/views/kit/level_meter_view.h"
#include "app/views/kit/palette.h"
#include "platform/base/listeners.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;

// A level model as a meter takes one: a reading and its listeners, told of every record.
class Level {
 public:
  const MeterReading& reading() const { return reading_; }
  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t token) { listeners_.remove(token); }
  void record(double loudness) {
    reading_.loudness = loudness;
    listeners_.tell();
  }

 private:
  MeterReading reading_;
  platform::Listeners<> listeners_;
};

struct LevelMeterViewTest : ::testing::Test {
  void SetUp() override { kit::app(); }
  Level level;
  // Each level event, then Qt's turn: a shown meter paints once for it.
  void event(double loudness) {
    level.record(loudness);
    kit::settle();
  }
};

TEST_F(LevelMeterViewTest, OneRepaintPerLevelEventWhileShownNoneWhileHidden) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* meter = new LevelMeterView;
  layout->addWidget(meter);
  std::vector<double> drawn;
  meter->setDraw([&](QPainter& painter, const LevelMeterView::Reading& reading, const QRectF& bounds) {
    drawn.push_back(reading.loudness);
    const double fraction = std::clamp((reading.loudness + 70) / 70, 0.0, 1.0);
    painter.fillRect(bounds, Ov::ink(0.07).resolve(platform::ui::Appearance::light));
    painter.fillRect(QRectF(bounds.left(), bounds.top(), bounds.width() * fraction, bounds.height()),
                     Ov::green().resolve(platform::ui::Appearance::light));
  });
  meter->setLabel("Input level");
  meter->setLevel(&level);
  meter->setMinimumSize(200, 12);
  window.show();
  kit::settle();
  const int children = window.findChildren<QObject*>().size();
  const int start = meter->paints();
  for (float loudness : {-40.f, -30.f, -20.f}) event(loudness);
  EXPECT_EQ(meter->paints() - start, 3);
  EXPECT_EQ(drawn.back(), -20);
  EXPECT_EQ(meter->accessibilityValue(), "−20.0 LUFS");
  EXPECT_EQ(window.findChildren<QObject*>().size(), children) << "no widget made per event";
  kit::snapshot(window, "app_views", "level_meter");

  window.hide();
  kit::settle();
  const int hidden = meter->paints();
  for (float loudness : {-25.f, -26.f}) event(loudness);
  EXPECT_EQ(meter->paints(), hidden);

  window.show();  // registers again and redraws at once
  kit::settle();
  EXPECT_GT(meter->paints(), hidden);
  const int back = meter->paints();
  event(-10);
  EXPECT_EQ(meter->paints() - back, 1);
}

TEST_F(LevelMeterViewTest, NotShownOrWithoutAModelItDrawsTheSilentReading) {
  LevelMeterView meter;
  EXPECT_EQ(meter.reading(), LevelMeterView::silent);
  EXPECT_EQ(meter.accessibilityValue(), "−∞ LUFS");
  meter.setLevel(&level);
  level.record(-12);
  EXPECT_EQ(meter.reading().loudness, -12);
  meter.setShown(false);
  EXPECT_EQ(meter.reading(), LevelMeterView::silent);
  EXPECT_EQ(meter.accessibilityValue(), "−∞ LUFS");
}

TEST_F(LevelMeterViewTest, AMeterGoneOrMovedToAnotherModelLeavesNoListenerBehind) {
  Level other;
  {
    QWidget window;
    auto* meter = new LevelMeterView(&window);
    meter->setLevel(&level);
    window.show();
    kit::settle();
    meter->setLevel(&other);  // redraws once at once
    kit::settle();
    const int before = meter->paints();
    event(-30);  // the old model: nothing
    EXPECT_EQ(meter->paints(), before);
    other.record(-30);
    kit::settle();
    EXPECT_EQ(meter->paints(), before + 1);
  }
  other.record(-31);  // the meter is gone: its listener too (no crash)
  kit::settle();
}

}  // namespace
}  // namespace tamsel::app::views
