#pragma once
// CaptionStyle: the look of generated captions: the font (a font file or the system font, with
// variable-font axes and OpenType features by four-letter tag), its size relative to the picture,
// letter spacing, and the colours of the text, its backing, the reference line and upcoming words.
// A plain value with one preset, `tamsel`; nothing in the player captions changes a style while it
// runs.
//
// font(points:) gives a Qt-free description (CaptionFont) that the caption views turn into a QFont,
// kept in a process-wide cache because the views ask on every redraw. Qt 6.4 sets a font's
// family, size, letter spacing and (from a file) its face, but neither variable-font axes nor
// OpenType features: the views ignore those two and keep them only for a later Qt.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::player {

// What a caption view needs to make the font.
struct CaptionFont {
  std::optional<std::filesystem::path> file;  // a readable font file; absent: the system interface font
  double points = 0;                          // never above the style's maxPoints
  std::map<std::uint32_t, double> axes;       // by tag(name); a later axis of the same tag wins
  std::map<std::string, int> features;        // OpenType feature settings by name
  bool operator==(const CaptionFont&) const = default;
};

struct CaptionStyle {
  struct RGBA {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    bool operator==(const RGBA&) const = default;
  };

  static constexpr double defaultMaxPoints = 34;

  std::optional<std::filesystem::path> fontURL{};
  std::map<std::string, double> axes{};
  std::map<std::string, int> features{};
  double tracking = 0;  // thousandths of the font size
  double size = 0;      // a fraction of the picture height
  RGBA text{};
  RGBA backing{};
  double originalScale = 1;
  double originalOpacity = 1;
  std::optional<RGBA> reference{};  // absent: `text` at originalOpacity
  std::optional<RGBA> upcoming{};   // absent: upcoming words in the line's own colour
  double maxPoints = defaultMaxPoints;
  bool operator==(const CaptionStyle&) const = default;

  static const CaptionStyle& tamsel();

  // The font at `points` (capped at maxPoints), from the cache when made before. A font file that
  // is missing or unreadable falls back to the system font with the same axes and features.
  std::shared_ptr<const CaptionFont> font(double points) const;
  // The first four characters' UTF-8 bytes folded into 32 bits, most significant first.
  static std::uint32_t tag(std::string_view name);
};

}  // namespace tamsel::player
