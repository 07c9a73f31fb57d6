#pragma once
// BrandFont: the brand family, "Open Sans", loaded once per process from the player's resource folder
// ("TamselPlayer/Fonts/OpenSans.ttf", which the build copies from Debian's fonts-open-sans) with
// QFontDatabase::addApplicationFont. When the file is missing or refused, one "font" error line is
// logged and every font is the system font at the asked size and weight. Registration runs once and
// is never retried. One file carries the family: weights are asked of it, not chosen per file.
// Qt 6.4 has no relative text styles: `font` scales with the application font's size against Qt's
// default 9 points the way the system styles would, so a larger user font gives larger brand text.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <QFont>

namespace tamsel::player::brand {

class BrandFont {
 public:
  static constexpr std::string_view family = "Open Sans";
  // The text styles a size scales with (the footnote, caption, body … sizes of the player).
  enum class TextStyle { body, callout, footnote, caption, caption2, headline, title };

  // Whether the brand family is available; the first access registers it.
  static bool registered();
  // Forces the registration, so the first view does not pay for it ("register" is C++'s keyword).
  static void registerFont() { (void)registered(); }

  static QFont font(double size, QFont::Weight weight, TextStyle relativeTo);
  static QFont fixed(double size, QFont::Weight weight);
  // The system font (its monospaced design when `monospaced`) at a size in view points: for the
  // views the brand family does not set (the statistics overlay's figures).
  static QFont system(double size, QFont::Weight weight, bool monospaced = false);
  static double lineSpacing(double size) { return size * 0.18; }

  // The resource folder the registration reads; before the first access only (a host or a test
  // names the build's folder; otherwise the first "TamselPlayer" of the installation's roots).
  static void useResources(std::filesystem::path folder);

  // One registration attempt from `resources` (its "Fonts/OpenSans.ttf"), errors to `log`:
  // "OpenSans.ttf not found in the bundle", or "register OpenSans: …". Qt hands a file already
  // registered in this process its family again, which counts as registered.
  static bool registerFrom(const std::optional<std::filesystem::path>& resources,
                           const std::function<void(std::string_view)>& log);
};

}  // namespace tamsel::player::brand
