#pragma once
// CastInlineControls: the transport of the Cast sheet's preview, as a system player view's inline
// controls are: play and pause, a scrub track over the item's duration, and the time. While a title
// casts the Cast sheet is modal and covers the window's own transport, so these carry it. Their
// actions go to the owner (the player model, which routes them to the receiver and keeps its own
// play intent); what they show is read from the cast player on every refresh().
//
// The track jumps to where it is pressed and seeks when released; the arrow keys seek by 5 s.
// While it is held, refresh() leaves it where the pointer put it, and after a seek it stays at the
// target until the receiver reports a time near it (a few refreshes at most), so that the handle
// does not jump back while the receiver seeks.
#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include "platform/cast/cast_player.h"

class QLabel;
class QSlider;
class QToolButton;

namespace tamsel::player::chrome {

struct CastTransportActions {
  std::function<void()> togglePlay;
  std::function<void(double seconds)> seek;
  // Ends the cast and plays the title in the player window from its start.
  std::function<void()> playHere;
};

class CastInlineControls : public QWidget {
 public:
  static constexpr int height = 36;
  // "m:ss" below an hour, "h:mm:ss" from there; negative and unknown times read 0:00.
  static QString clockText(double seconds);

  CastInlineControls(platform::cast::CastPlayer& player, CastTransportActions actions, QWidget* parent = nullptr);
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void seekTo(int tenths);

  platform::cast::CastPlayer& player_;
  CastTransportActions actions_;
  QToolButton* playPause_;
  QSlider* track_;
  QLabel* time_;
  std::optional<double> target_;
  int targetRefreshes_ = 0;
};

}  // namespace tamsel::player::chrome
