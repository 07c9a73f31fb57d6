#include "player/captions/views/caption_font.h"

#include <map>
#include <mutex>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>

#include "platform/ui/screen_points.h"

namespace tamsel::player::captions_views {
namespace {

// The family a font file registered as, once per path; empty when Qt refused it.
QString familyOf(const std::filesystem::path& file) {
  static std::mutex lock;
  static std::map<std::filesystem::path, QString> families;
  const std::scoped_lock hold(lock);
  auto found = families.find(file);
  if (found != families.end()) return found->second;
  QString family;
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
  if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
    family = QFontDatabase::applicationFontFamilies(id).front();
  families.emplace(file, family);
  return family;
}

}  // namespace

QFont qtFont(const CaptionFont& font, double tracking) {
  QFont made = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (font.file) {
    const QString family = familyOf(*font.file);
    if (!family.isEmpty()) made = QFont(family);
  }
  made.setPointSizeF(platform::ui::qtPoints(std::max(font.points, 0.5)));
  made.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return made;
}

QColor qtColour(const CaptionStyle::RGBA& colour) {
  return QColor::fromRgbF(static_cast<float>(colour.r), static_cast<float>(colour.g), static_cast<float>(colour.b),
                          static_cast<float>(colour.a));
}

TextMeasure qtMeasure() {
  // Widths by text, font and tracking: a cue is measured again on every refresh while it shows, and
  // its halves repeat across refreshes. Bounded: cleared when it grows past a few cues' worth.
  struct Key {
    std::string text;
    std::optional<std::filesystem::path> file;
    double points, tracking;
    auto operator<=>(const Key&) const = default;
  };
  static std::map<Key, double> widths;
  constexpr size_t bound = 4096;
  return [](const std::string& text, const CaptionFont& font, double tracking) {
    Key key{text, font.file, font.points, tracking};
    if (auto found = widths.find(key); found != widths.end()) return found->second;
    if (widths.size() >= bound) widths.clear();
    const double width = QFontMetricsF(qtFont(font, tracking)).horizontalAdvance(QString::fromStdString(text));
    widths.emplace(std::move(key), width);
    return width;
  };
}

double lineHeight(const CaptionStyle& style, double points) {
  return QFontMetricsF(qtFont(*style.font(points), 0)).lineSpacing();
}

}  // namespace tamsel::player::captions_views
