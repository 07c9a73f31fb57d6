#include "platform/ui/dynamic_color.h"

#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace tamsel::platform::ui {

namespace {
constexpr const char* appearanceProperty = "tamselAppearance";
}

QColor rgb(std::uint32_t value, double alpha) {
  QColor color((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

DynamicColor DynamicColor::of(std::uint32_t lightRgb, double lightAlpha, std::uint32_t darkRgb, double darkAlpha) {
  return {rgb(lightRgb, lightAlpha), rgb(darkRgb, darkAlpha)};
}

QColor DynamicColor::resolve(const QWidget& widget) const { return resolve(appearanceOf(widget)); }

Appearance appearanceOf(const QPalette& palette) {
  return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF()
             ? Appearance::dark
             : Appearance::light;
}

Appearance appearanceOf(const QWidget& widget) {
  for (const QWidget* at = &widget; at != nullptr; at = at->parentWidget()) {
    const QVariant set = at->property(appearanceProperty);
    if (set.isValid()) return set.toInt() == static_cast<int>(Appearance::dark) ? Appearance::dark : Appearance::light;
  }
  return appearanceOf(widget.palette());
}

void setAppearance(QWidget& widget, std::optional<Appearance> appearance) {
  widget.setProperty(appearanceProperty, appearance ? QVariant(static_cast<int>(*appearance)) : QVariant());
  widget.update();
}

}  // namespace tamsel::platform::ui
