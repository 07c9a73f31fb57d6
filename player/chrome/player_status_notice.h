#pragma once
// PlayerStatusNotice: the small pill near the top of the picture that reports a lasting state, with
// an optional button acting on it. A plain view of its three values: the screen decides what to show
// and for how long.
#include <functional>
#include <optional>
#include <string>

#include "player/brand/transport_surface.h"

class QLabel;
class QPushButton;

namespace tamsel::player::chrome {

class PlayerStatusNotice : public brand::TransportSurface {
 public:
  static constexpr int maxWidth = 560;
  PlayerStatusNotice(std::string text, std::optional<std::string> actionTitle, std::function<void()> action,
                     QWidget* parent = nullptr);
  QLabel* message() const { return message_; }
  QPushButton* button() const { return button_; }  // null without an action title

 private:
  QLabel* message_;
  QPushButton* button_ = nullptr;
};

}  // namespace tamsel::player::chrome
