#pragma once
// Small things every browse view shares: the platform's standard padding, the text styles' sizes (in
// view points, one to a pixel at scale 1) and a label's text colour.
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>

namespace tamsel::player::browse {

inline constexpr int standardPadding = 16;

// The system text styles the pages use, in view points.
enum class TextStyle { largeTitle, title, title3, headline, body, callout, subheadline, caption };
double pointSize(TextStyle style);
// The system font in that style (bold styles come bold) or at `weight` when given.
QFont styleFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

void setTextColour(QLabel& label, const QColor& colour);

// A plain clickable area (a link without a button's look): a left click released inside, or
// Return or Space while focused, runs `action`.
class ClickArea : public QWidget {
 public:
  explicit ClickArea(std::function<void()> action, QWidget* parent = nullptr);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> action_;
};

}  // namespace tamsel::player::browse
