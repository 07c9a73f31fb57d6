#pragma once
// ScreenSheet: a modal sheet over the player screen, a dimmed backdrop covering the screen with the
// content centred on it. Escape is the sheet's cancel action; close() takes it down (later, so a
// button of the content may close it from its own click) and reports that once.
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
  void keyPressEvent(QKeyEvent* event) override;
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
