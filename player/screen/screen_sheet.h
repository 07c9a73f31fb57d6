#pragma once
// ScreenSheet: a modal sheet over the player screen, a dimmed backdrop covering the screen with the
// content centred on it. While it shows it is a modal layer in fact: the screen keeps it above every
// other layer (`platform::ui::markModalLayer`), it takes the keyboard focus and keeps the Tab chain
// among its own controls, and the picture underneath gets none of the pointer's or the keys' input
// (the screen's one-key shortcuts included; modal_layer.h). Escape and Ctrl+W are the sheet's cancel
// action; Return presses the content's default button (else the focused one). close() takes it down
// (later, so a button of the content may close it from its own click) and reports that once.
#include <functional>

#include <QSize>
#include <QWidget>

namespace tamsel::player::screen {

class ScreenSheet : public QWidget {
 public:
  ScreenSheet(QWidget& host, QWidget* content, QSize size, std::function<void()> cancel,
              std::function<void()> closed);
  ~ScreenSheet() override;
  void close();
  QWidget* content() const { return content_; }
  // Follows the host's size; the content keeps `size`, shrunk to fit the host.
  void place();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  // The backdrop keeps the pointer from the picture underneath (a click there would toggle play).
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& host_;
  QWidget* content_;
  QSize size_;
  std::function<void()> cancel_, closed_;
};

}  // namespace tamsel::player::screen
