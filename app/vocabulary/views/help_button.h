#pragma once
// HelpButton: the small round "?" button (22 × 22, Ov::sheet fill, a 1-point Ov::ink(0.25) ring,
// "?" at 12 pt semibold in Ov::ink(0.7)) whose click toggles a popover of help content: 14 points of
// padding, 300 points wide. An outside click closes the popover and `shown` turns false again, so
// the next click opens it afresh. Each button keeps its own `shown`. Main thread.
#include <functional>

#include <QAbstractButton>
#include <QPointer>

namespace tamsel::app::vocabulary {

class HelpButton : public QAbstractButton {
 public:
  static constexpr int side = 22;
  static constexpr int popoverWidth = 300;
  static constexpr int padding = 14;
  // Builds the popover's content each time it opens.
  using Content = std::function<QWidget*()>;

  explicit HelpButton(Content content, QWidget* parent = nullptr);
  bool shown() const { return !popover_.isNull(); }
  // The open popover; null while closed.
  QWidget* popover() const { return popover_; }
  QSize sizeHint() const override { return {side, side}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void toggle();
  Content content_;
  QPointer<QWidget> popover_;
};

}  // namespace tamsel::app::vocabulary
