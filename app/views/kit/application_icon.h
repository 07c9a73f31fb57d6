#pragma once
// The application's icon, as the setup's welcome and the windows show it: the installed icon
// theme's icon of the application's identifier (the package installs it into hicolor, and a theme
// may draw its own), else the package's own artwork, built into the program, so that a build that
// was never installed still shows its icon.
#include <string_view>

#include <QIcon>

namespace tamsel::app::views {

QIcon applicationIcon();
// The package's own artwork (cmake/install/tamsel.svg), as built into the program.
extern const std::string_view packageIconSvg;

}  // namespace tamsel::app::views
