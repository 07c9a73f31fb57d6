#pragma once
// PaddedStyle: the desktop's own style, with push buttons that keep room around their text in
// proportion to its size. Fusion (and most styles) keep a fixed 3 px inside the frame, which at the
// application's text sizes puts the text against the border. UiApplication installs it.
#include <QProxyStyle>

namespace tamsel::platform::ui {

class PaddedStyle final : public QProxyStyle {
 public:
  // The room on either side of a button's text, as a share of its line height.
  static constexpr double textRoom = 0.4;

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget) const override;
};

}  // namespace tamsel::platform::ui
