#pragma once
// LevelMeterView: a microphone level meter. It redraws once for every level event of its InputLevel
// while it is on screen (its listener exists only then, so a meter off screen costs nothing per
// event) and hands the reading to a drawing routine of the view that embeds it. Without a model, or
// with `shown` off, it draws the silent reading. Its accessible value is the loudness ("−23.5 LUFS").
// The model outlives the view.
#include <cstdint>
#include <functional>
#include <string>

#include <QWidget>

#include "app/capture/meter_ballistics.h"
#include "app/state/input_level.h"

class QPainter;

namespace tamsel::app::views {

class LevelMeterView : public QWidget {
 public:
  using Reading = capture::MeterBallistics::Reading;
  using Draw = std::function<void(QPainter&, const Reading&, const QRectF& bounds)>;

  explicit LevelMeterView(QWidget* parent = nullptr);
  ~LevelMeterView() override;

  // Set in this order on every update of the embedding view, as the wrapper does.
  void setDraw(Draw draw);
  void setLabel(const std::string& label);
  void setShown(bool shown);
  void setLevel(InputLevel* level);

  InputLevel* level() const { return level_; }
  bool shown() const { return shown_; }
  // What the meter shows now.
  Reading reading() const;
  std::string accessibilityValue() const;
  // Paints so far (a test reads it: one per level event while on screen).
  int paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Registers the listener while on screen with a model, removes it otherwise.
  void syncListener();

  InputLevel* level_ = nullptr;
  InputLevel* listening_ = nullptr;
  std::uint64_t listener_ = 0;
  bool shown_ = true;
  Draw draw_;
  int paints_ = 0;
};

}  // namespace tamsel::app::views
