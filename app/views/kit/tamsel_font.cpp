#include "app/views/kit/tamsel_font.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QFontDatabase>
#include <QStringList>

namespace tamsel::app::views {

namespace {
constexpr std::array<std::pair<int, const char*>, 5> faces{{
    {300, "OpenSans-Light.ttf"},
    {400, "OpenSans-Regular.ttf"},
    {600, "OpenSans-Semibold.ttf"},
    {700, "OpenSans-Bold.ttf"},
    {800, "OpenSans-ExtraBold.ttf"},
}};
}  // namespace

TamselFont::TamselFont(const std::filesystem::path& folder) {
  for (const auto& [weight, file] : faces) {
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString((folder / file).string()));
    if (id < 0) {
      if (weight == 400) return;  // without a Regular face the typeface counts as missing
      continue;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (weight == 400 && !families.isEmpty()) family_ = families.front().toStdString();
  }
}

const TamselFont& TamselFont::shared() {
  static const TamselFont font{std::filesystem::path(defaultFolder)};
  return font;
}

int TamselFont::faceWeight(double weight) {
  const double clamped = std::clamp(weight, 300.0, 800.0);
  int best = faces.front().first;
  for (const auto& [face, file] : faces)
    if (std::abs(face - clamped) < std::abs(best - clamped)) best = face;
  return best;
}

QFont TamselFont::font(double size, double weight) const {
  if (!family_) {
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    system.setPointSizeF(size);
    system.setWeight(weight >= 600 ? QFont::DemiBold : QFont::Normal);
    return system;
  }
  QFont font(QString::fromStdString(*family_));
  font.setPointSizeF(size * sizeFactor);
  font.setWeight(static_cast<QFont::Weight>(faceWeight(weight)));
  return font;
}

}  // namespace tamsel::app::views
