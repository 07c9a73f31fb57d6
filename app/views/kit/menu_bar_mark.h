#pragma once
// MenuBarMark: the application's mark as the tray item, the notice mark, the overview's quiet bar
// and the setup window draw it: "MenuBarIconCanary" in canary builds, else "MenuBarIcon". The
// artwork is a monochrome glyph (black on transparent, a template image): callers tint it.
#include <optional>
#include <string>
#include <string_view>

#include <QImage>
#include <QSizeF>

namespace tamsel::app::views {

struct MenuBarMark {
  // The image name of this build, computed once.
  static const std::string& name();
  static std::string nameFor(bool canary) { return canary ? "MenuBarIconCanary" : "MenuBarIcon"; }
  // The mark's natural size in points.
  static constexpr QSizeF naturalSize{18, 18};
  // The named image at `scale` times its natural size; none for a name without artwork.
  static std::optional<QImage> image(std::string_view name, double scale = 1.0, double devicePixelRatio = 1.0);
};

}  // namespace tamsel::app::views
