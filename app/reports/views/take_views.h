#pragma once
// The two views of a take with its play button and waveform, both driven by the flow's TakePlayer.
// TakeRow (the cause step): a compact clickable row of the play/stop symbol, 10 bars (14·h + 4
// high) and the recognised text cut with an ellipsis. BigPlayer (the review step): a round 38-point
// play/stop button, 28 bars (19·h + 3 high, at most 5 wide) and the take's length as m:ss. Each
// computes its bars when it is first shown and keeps them. Main thread.
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QWidget>

#include "app/reports/dictation_reports.h"
#include "app/reports/views/take_player.h"

class QLabel;

namespace tamsel::app::reports_views {

// The bars of a take: each height h drawn as a rounded bar of `barHeight(h)` points.
class TakeBars : public QWidget {
 public:
  TakeBars(double scale, double offset, double maxBarWidth, QWidget* parent = nullptr);
  void setBars(std::vector<float> bars);
  const std::vector<float>& bars() const { return bars_; }
  double barHeight(float h) const { return scale_ * h + offset_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double scale_, offset_, maxBarWidth_;
  std::vector<float> bars_;
};

// What the two views share: the player's symbol, the take's audio, bars on first show.
class TakeView : public QWidget {
 public:
  // The symbol the play control shows now: "stop.fill" while playing, else "play.fill".
  const char* symbolName() const { return player_.playing() ? "stop.fill" : "play.fill"; }
  TakeBars& bars() { return *bars_; }
  // The control that toggles playback: the whole row in TakeRow, the round button in BigPlayer.
  QAbstractButton& playButton() { return *button_; }
  ~TakeView() override;

 protected:
  TakeView(DictationReports::Dictation take, TakePlayer& player, std::size_t barCount, QWidget* parent);
  void showEvent(QShowEvent* event) override;
  std::filesystem::path audio() const { return take_.folder / "audio.wav"; }

  DictationReports::Dictation take_;
  TakePlayer& player_;
  TakeBars* bars_ = nullptr;
  QAbstractButton* button_ = nullptr;

 private:
  std::size_t barCount_;
  std::uint64_t token_ = 0;
};

class TakeRow : public TakeView {
 public:
  TakeRow(DictationReports::Dictation take, TakePlayer& player, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {456, 34}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

class BigPlayer : public TakeView {
 public:
  BigPlayer(DictationReports::Dictation take, TakePlayer& player, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {456, 62}; }
  // The seconds rounded half away from zero, as minutes (not capped) and two-digit seconds.
  static std::string clock(double seconds);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamsel::app::reports_views
