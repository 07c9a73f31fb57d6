#pragma once
// The library stills: the library window (LibraryStill: the sidebar and a home page with a "Continue
// Watching" and a "Latest in Films" shelf), a season's episode list (EpisodesStill) and the sidebar
// alone (SidebarStill, in the standard look or the proposal look). Fixed sample titles; only the
// artwork addresses and the accent come from outside. The tiles, shelf titles, progress bars, play
// shades and resume faces are the browse pages' live views; the artwork loads through the given
// environment as the live tiles' does (an address that does not load leaves the plain tile).
#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "player/browse/browse_environment.h"

namespace tamsel::player::stills {

// The sidebar: the server line, "Home" (selected), "Search", "Films", "Shows", a 14-point gap and
// "Add Server…" over an opaque grey of white level 0.155. Takes its width from its container and the
// colour scheme of what shows it.
class SidebarStill : public QWidget {
 public:
  static constexpr const char* serverLine = "Media server \u00B7 Maya";
  SidebarStill(QColor accent, bool proposal, QWidget* parent = nullptr);
};

// 1280 × 800 in the dark scheme: a 230-point sidebar and the shelves. Tile k shows artwork[k mod n];
// the list must not be empty (TAMSEL_CHECK).
class LibraryStill : public QWidget {
 public:
  LibraryStill(const browse::BrowseEnvironment& env, std::vector<std::string> artwork, QColor accent,
               QWidget* parent = nullptr);
};

// 900 × 700 in the dark scheme: "Season 2" and four episode rows, the first with progress at 40 %,
// the second in the hover look. Episode i shows artwork[(i + 2) mod n]; the list must not be empty.
class EpisodesStill : public QWidget {
 public:
  EpisodesStill(const browse::BrowseEnvironment& env, std::vector<std::string> artwork, QWidget* parent = nullptr);
};

}  // namespace tamsel::player::stills
