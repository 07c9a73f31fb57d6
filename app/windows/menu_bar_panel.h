#pragma once
// MenuBarPanel: the panel under the tray item, hosting the menu-bar view. A key-taking floating panel
// (Escape and other keys reach it) with rounded, clipped corners; it tells its owner when its
// content's size changes so that it can be placed again.
#include <functional>

#include "platform/ui/floating_panel.h"

namespace tamsel::app::windows {

class MenuBarPanel : public platform::ui::FloatingPanel {
 public:
  static constexpr int cornerRadius = 10;
  // The size without content.
  static constexpr QSize emptySize{420, 200};

  // Takes ownership of `content` (may be null).
  explicit MenuBarPanel(QWidget* content);
  QWidget* content() const { return content_; }
  // The content's fitting size, or emptySize without content.
  QSize fittingSize() const;
  std::function<void()> onContentResized;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* content_;
};

}  // namespace tamsel::app::windows
