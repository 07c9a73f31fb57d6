#pragma once
// VolumePill: the screen's volume control in its top-trailing corner: a speaker button that mutes
// and unmutes, and a slim level slider that slides out beside it while the pointer is over the pill
// or while the level is dragged (so a drag that leaves the pill keeps it until it ends).
#include <functional>
#include <memory>
#include <string_view>

#include <QWidget>

#include "player/model/player_model.h"

class QToolButton;

namespace tamsel::player::screen {

// The speaker symbol for the model's values, compared as 32-bit floats.
std::string_view volumeSymbol(bool muted, float volume);

class VolumePill : public QWidget {
 public:
  VolumePill(std::shared_ptr<PlayerModel> model, std::function<void()> touched, QWidget* parent = nullptr);
  ~VolumePill() override;
  bool open() const { return open_; }
  bool dragging() const { return dragging_; }
  QWidget& slider() const { return *slider_; }
  QToolButton& button() const { return *button_; }
  // The level drawn: 0 while muted, else the volume.
  float shownLevel() const;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void drag(double x);

  std::shared_ptr<PlayerModel> model_;
  std::function<void()> touched_;
  std::uint64_t observer_ = 0;
  bool open_ = false;
  bool dragging_ = false;
  QWidget* slider_;
  QToolButton* button_;
};

}  // namespace tamsel::player::screen
