#pragma once
// Symbols: the symbol names the views use ("globe", "mic.fill", "xmark", …) drawn on Linux. Each has
// a freedesktop icon name, taken from the icon theme when the theme has it (its "-symbolic" variant
// first); a few that every desktop needs also come as bundled SVGs, used where the theme lacks them.
// Symbols are monochrome: symbolPixmap draws one in the colour of the text around it.
#include <optional>
#include <string_view>

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace tamsel::platform::ui {

// The freedesktop icon name of a symbol; none for a name the table does not know.
std::optional<std::string_view> freedesktopIconName(std::string_view symbol);
// Whether a bundled SVG exists for the symbol.
bool hasBundledSymbol(std::string_view symbol);
// The theme's symbolic icon, else its icon, else the bundled SVG; a null icon for an unknown symbol.
QIcon symbolIcon(std::string_view symbol);
// The symbol at `side` points square, every visible pixel in `color`; a null pixmap when unknown.
QPixmap symbolPixmap(std::string_view symbol, int side, const QColor& color, double devicePixelRatio = 1.0);

}  // namespace tamsel::platform::ui
