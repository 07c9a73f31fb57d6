#pragma once
// TamselFont: the application's own typeface (Open Sans) for the main window's overview, the
// scratchpad, the report window and the lessons; the settings rows use the system font. Debian ships
// static faces rather than a weight axis, so a weight (clamped to 300…800) takes the nearest face:
// Light 300, Regular 400, Semibold 600, Bold 700, ExtraBold 800 (a tie takes the lighter). Sizes are
// scaled by 526/535, the typeface's larger design size. When the faces are missing every font is the
// system font of the unscaled size, semibold from weight 600 up. The faces are registered once per
// process; each call makes a fresh font. Main thread (the registration itself is once-guarded).
#include <filesystem>
#include <optional>
#include <string>

#include <QFont>

namespace tamsel::app::views {

class TamselFont {
 public:
  static constexpr double sizeFactor = 526.0 / 535.0;
  static constexpr const char* defaultFolder = "/usr/share/fonts/truetype/open-sans";

  // The faces in `folder` ("OpenSans-Regular.ttf" and the other weights); none registered when its
  // Regular face is missing or unreadable.
  explicit TamselFont(const std::filesystem::path& folder);
  // The process's typeface from the system's font folder.
  static const TamselFont& shared();
  static QFont ctFont(double size, double weight) { return shared().font(size, weight); }

  QFont font(double size, double weight) const;
  // The static face a weight is drawn with (after clamping).
  static int faceWeight(double weight);
  // The family the faces registered as; none when the typeface is missing.
  const std::optional<std::string>& family() const { return family_; }

 private:
  std::optional<std::string> family_;
};

}  // namespace tamsel::app::views
