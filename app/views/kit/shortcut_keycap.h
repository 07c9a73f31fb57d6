#pragma once
// ShortcutKeycap: a key's legend (a modifier symbol or a letter) drawn as a key cap: 12-point semibold
// text in the secondary colour, 8 points of padding across and 3 down, on a 6-point rounded rectangle
// in the control-background colour outlined by a 1-point separator line. The setup's log-out step
// shows its shortcut with these.
#include <string>

#include <QWidget>

namespace tamsel::app::views {

class ShortcutKeycap : public QWidget {
 public:
  explicit ShortcutKeycap(std::string text, QWidget* parent = nullptr);
  const std::string& text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string text_;
};

}  // namespace tamsel::app::views
