#pragma once
// Small drawing helpers the root screen's views share: system text at a size in view points, a
// label of UTF-8 text, and a rounded panel filled and outlined in brand colours.
#include <string_view>

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>

namespace tamsel::player::root {

// The system font at `size` view points and `weight`; monospaced when asked.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal, bool monospaced = false);
QString qs(std::string_view text);
// A label named `name` in `font` and `color`.
QLabel* label(std::string_view text, const char* name, const QFont& font, const QColor& color, QWidget* parent);
void setTextColor(QWidget& widget, const QColor& color);

// A frame drawing a rounded rectangle of `radius` filled with `fill` and outlined by 1 point of
// `line` (transparent: no outline).
class RoundedPanel : public QFrame {
 public:
  RoundedPanel(QColor fill, QColor line, double radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_, line_;
  double radius_;
};

// The sizes of the system's text styles, in view points.
namespace textSize {
inline constexpr double title = 28, title2 = 22, title3 = 20, headline = 13, callout = 12, caption = 10,
                        caption2 = 10, footnote = 10, body = 13;
}

}  // namespace tamsel::player::root
