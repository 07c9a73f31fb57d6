#pragma once
// The audio section's first row: the microphone in use with its loudness in LUFS, a bar of 30
// two-decibel segments from −60 to 0 with the held loudness marked, a scale and the sample peak with
// a clipping warning. The bar redraws on every level report (its LevelMeterView does); the numbers
// come from two MeterReadouts at 4 Hz; no report rebuilds a widget. Main thread.
#include <array>
#include <optional>
#include <string>

#include <QColor>
#include <QRectF>
#include <QWidget>

#include "app/capture/meter_ballistics.h"
#include "app/state/input_level.h"
#include "platform/async/main_queue.h"
#include "platform/os/clock.h"

class QLabel;
class QPainter;

namespace tamsel::app {

class AppState;
class MeterReadout;
namespace views {
class LevelMeterView;
}

class LevelBar : public QWidget {
 public:
  using Reading = capture::MeterBallistics::Reading;
  static constexpr int segmentCount = 30;
  enum class Band { ok, amber, danger };
  struct Segment {
    Band band;
    bool lit;
    bool operator==(const Segment&) const = default;
  };
  static constexpr std::array<int, 5> ticks{-60, -45, -30, -15, 0};

  // Segment i spans −60 + 2i to −58 + 2i; lit below the loudness or as the hold mark.
  static std::array<Segment, segmentCount> segments(const Reading& reading);
  // The segment the held loudness marks; none at −60 or below, above 0 or when not finite.
  static std::optional<int> holdIndex(double holdLoudness);
  static QColor colour(Band band, bool lit, const QWidget* where = nullptr);
  // Draws the segments into `rect` (only loudness and holdLoudness are read).
  static void bar(QPainter& painter, const Reading& reading, const QRectF& rect);
  // Where a scale label is centred across a scale `width` wide.
  static double tickX(int tick, double width);
  static std::string tickLabel(int tick);

  struct Surroundings {
    InputLevel& level;
    platform::Clock& clock;  // the readouts' sampling
    platform::MainQueue& main;
  };
  LevelBar(Surroundings surroundings, std::string deviceName, QWidget* parent = nullptr);
  void setDeviceName(const std::string& name);

  QLabel& deviceLabel() const { return *device_; }
  QLabel& loudnessLabel() const { return *loudness_; }
  QLabel& clippingLabel() const { return *clipping_; }
  QLabel& peakLabel() const { return *peak_; }
  views::LevelMeterView& meter() const { return *meter_; }
  MeterReadout& header() const { return *header_; }

 private:
  QLabel* device_ = nullptr;
  QLabel* loudness_ = nullptr;
  QLabel* clipping_ = nullptr;
  QLabel* peak_ = nullptr;
  views::LevelMeterView* meter_ = nullptr;
  MeterReadout* header_ = nullptr;
};

// The "waveform" tile and the bar for the state's input level and device ("No microphone" without one).
class LevelBarRow : public QWidget {
 public:
  static constexpr const char* noMicrophone = "No microphone";
  LevelBarRow(AppState& appState, platform::Clock& clock, platform::MainQueue& main, QWidget* parent = nullptr);
  ~LevelBarRow() override;
  LevelBar& bar() const { return *bar_; }

 private:
  AppState& appState_;
  LevelBar* bar_ = nullptr;
  std::uint64_t observer_ = 0;
};

}  // namespace tamsel::app
