#include "app/views/kit/symbol_button.h"

#include "platform/ui/symbols.h"

namespace tamsel::app::views {

QPushButton* symbolButton(std::string_view symbol, int points, const QColor& colour, const QString& tooltip,
                          const char* objectName) {
  auto* button = new QPushButton;
  button->setObjectName(objectName);
  button->setFlat(true);
  button->setFocusPolicy(Qt::TabFocus);  // reached by Tab; a click leaves the focus where it was
  // Drawn at twice the size, so that it stays sharp on a display of ratio 2.
  button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, points * 2, colour)));
  button->setIconSize(QSize(points, points));
  button->setToolTip(tooltip);
  button->setStyleSheet("QPushButton { border: none; padding: 2px; }");
  return button;
}

}  // namespace tamsel::app::views
