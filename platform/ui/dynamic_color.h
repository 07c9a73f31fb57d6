#pragma once
// DynamicColor: one colour value for the light appearance and one for the dark, resolved where it is
// drawn. The appearance of a widget is the one set on it or its nearest ancestor (setAppearance: a
// view that renders a subtree in a fixed scheme, such as a keycap image in a dark sentence), else
// its palette's: dark when the window colour is darker than the text colour.
#include <cstdint>
#include <optional>

#include <QColor>

class QPalette;
class QWidget;

namespace tamsel::platform::ui {

enum class Appearance { light, dark };

struct DynamicColor {
  QColor light;
  QColor dark;

  // A fixed colour: one value for both appearances.
  static DynamicColor fixed(QColor color) { return {color, color}; }
  // From 24-bit sRGB values with their opacities.
  static DynamicColor of(std::uint32_t lightRgb, double lightAlpha, std::uint32_t darkRgb, double darkAlpha);

  QColor resolve(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
  QColor resolve(const QWidget& widget) const;
  bool operator==(const DynamicColor&) const = default;
};

// A colour from a 24-bit sRGB value and an opacity.
QColor rgb(std::uint32_t value, double alpha = 1.0);

// The palette's appearance: dark when its window colour is darker than its window-text colour.
Appearance appearanceOf(const QPalette& palette);
// The appearance set on the widget or its nearest ancestor, else its palette's.
Appearance appearanceOf(const QWidget& widget);
// Fixes (or, with none, releases) the appearance of a widget and its descendants.
void setAppearance(QWidget& widget, std::optional<Appearance> appearance);

}  // namespace tamsel::platform::ui
