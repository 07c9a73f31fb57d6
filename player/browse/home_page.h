#pragma once
// HomePage: a server's home: "Continue Watching" and "Next Up" shelves of still cells (260 wide),
// "Watch It Again" and one "Latest in <library>" shelf per film or television library of poster
// cells (140 wide), 26 points apart, in a vertical scroll area, through LoadingView (the spinner,
// the error with "Try Again", silent reloads on each revision). Without a session it shows nothing.
// A shelf without items takes no room.
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "player/browse/browse_environment.h"
#include "player/browse/home_rows.h"

namespace tamsel::player::browse {

class Shelf : public QWidget {
 public:
  using Cell = std::function<QWidget*(const JellyfinItem&)>;
  Shelf(std::string title, const std::vector<JellyfinItem>& items, int width, const Cell& cell, QWidget* parent = nullptr);
  const std::string& title() const { return title_; }
  std::vector<QWidget*> cells() const { return cells_; }

 private:
  std::string title_;
  std::vector<QWidget*> cells_;
};

class HomePage : public QWidget {
 public:
  explicit HomePage(const BrowseEnvironment& env, QWidget* parent = nullptr);
  // The shelves shown now, in order.
  std::vector<Shelf*> shelves() const;

 private:
  QWidget* content(const HomeRows& rows);
  const BrowseEnvironment& env_;
};

}  // namespace tamsel::player::browse
