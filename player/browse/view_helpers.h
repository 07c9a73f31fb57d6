#pragma once
// Small things every browse view shares: the platform's standard padding, the text styles' sizes (in
// view points, one to a pixel at scale 1) and a label's text colour.
#include <QColor>
#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tamsel::player::browse {

inline constexpr int standardPadding = 16;

// The system text styles the pages use, in view points.
enum class TextStyle { largeTitle, title, title3, headline, body, callout, subheadline, caption };
double pointSize(TextStyle style);
// The system font in that style (bold styles come bold) or at `weight` when given.
QFont styleFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

void setTextColour(QLabel& label, const QColor& colour);
// A plain-text label in a style and colour (the style's weight unless `weight` is given).
QLabel* textLabel(const std::string& text, TextStyle style, const QColor& colour, const char* objectName = "",
                  std::optional<QFont::Weight> weight = std::nullopt);

// A page's vertical scroll area filling `page`, whose content the page replaces as it rebuilds.
QScrollArea* pageScrollArea(QWidget& page);
// Puts `content` into `area` and lets the old content go once its own events are done.
void replaceContent(QScrollArea& area, QWidget* content);
// A horizontal strip (cast rows, shelves): cells go into `row`, 14 points apart, with the standard
// padding at both ends; a row wider than the page gets a horizontal scroll bar, the one way a mouse
// reaches its last cells.
QScrollArea* horizontalStrip(QHBoxLayout*& row);
// Makes the strip as tall as its cells and room for that scroll bar below them.
void setStripHeight(QScrollArea& strip, int cellsHeight);

// Fades an overlay's opacity effect in or out over 0.15 s, easing out (the hover faces).
void fadeHover(QGraphicsOpacityEffect& effect, bool in, QObject& owner);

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
