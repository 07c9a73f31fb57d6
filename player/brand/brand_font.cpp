#include "player/brand/brand_font.h"

#include <mutex>
#include <string>

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>

#include "engine/resources/resource_roots.h"
#include "platform/base/check.h"
#include "platform/os/logger.h"
#include "platform/ui/screen_points.h"

namespace tamsel::player::brand {
namespace {

std::optional<std::filesystem::path>& chosenResources() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}
bool& started() {
  static bool value = false;
  return value;
}

std::optional<std::filesystem::path> installedResources() {
  for (const auto& root : engine::resourceRoots()) {
    std::error_code error;
    if (std::filesystem::is_directory(root / "TamselPlayer", error)) return root / "TamselPlayer";
  }
  return std::nullopt;
}

double scale(BrandFont::TextStyle) {
  // Qt's default application font is 9 points; a user who raised it gets brand text raised alike.
  const double base = QApplication::font().pointSizeF();
  return base > 0 ? base / 9.0 : 1.0;
}

}  // namespace

QFont BrandFont::system(double size, QFont::Weight weight, bool monospaced) {
  QFont font = QApplication::font();
  if (monospaced) {
    font.setFamily("Monospace");
    font.setStyleHint(QFont::Monospace);
  }
  font.setPointSizeF(platform::ui::qtPoints(size));
  font.setWeight(weight);
  return font;
}

bool BrandFont::registerFrom(const std::optional<std::filesystem::path>& resources,
                             const std::function<void(std::string_view)>& log) {
  const auto file = resources ? *resources / "Fonts" / "OpenSans.ttf" : std::filesystem::path{};
  std::error_code error;
  if (!resources || !std::filesystem::is_regular_file(file, error)) {
    log("OpenSans.ttf not found in the bundle");
    return false;
  }
  if (QFontDatabase::addApplicationFont(QString::fromStdString(file.string())) < 0) {
    log("register OpenSans: the font database refused " + file.string());
    return false;
  }
  return true;
}

bool BrandFont::registered() {
  static std::once_flag once;
  static bool result = false;
  std::call_once(once, [] {
    started() = true;
    static const platform::Logger log("org.tamsel.player", "font");
    auto folder = chosenResources() ? chosenResources() : installedResources();
    result = registerFrom(folder, [](std::string_view line) { log.error(line); });
  });
  return result;
}

void BrandFont::useResources(std::filesystem::path folder) {
  TAMSEL_CHECK(!started());
  chosenResources() = std::move(folder);
}

QFont BrandFont::font(double size, QFont::Weight weight, TextStyle relativeTo) {
  if (!registered()) return system(size, weight);
  return fixed(size * scale(relativeTo), weight);
}

QFont BrandFont::fixed(double size, QFont::Weight weight) {
  if (!registered()) return system(size, weight);
  QFont font(QString::fromUtf8(family.data(), family.size()));
  font.setPointSizeF(platform::ui::qtPoints(size));
  font.setWeight(weight);
  return font;
}

}  // namespace tamsel::player::brand
