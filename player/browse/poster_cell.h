#pragma once
// PosterCell: a link to one title: its own primary image at 2:3 with the played badge in the top
// trailing corner, the name on one line (callout) and, when known, the year (caption, secondary
// colour, digits without grouping), 4 points apart. Choosing it opens the item (a push onto the
// browse stack). Its width comes from the grid column or shelf that holds it.
#include <optional>
#include <string>

#include <QLabel>
#include <QWidget>

#include "player/browse/artwork.h"
#include "player/browse/browse_environment.h"
#include "player/browse/progress_marks.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

// The poster's address: the item's own primary image at 400 pixels wide; none without a session or
// without a "Primary" tag (never the series' or a parent's image).
std::optional<std::string> posterURL(const BrowseEnvironment& env, const JellyfinItem& item);

class PosterCell : public ClickArea {
 public:
  static constexpr int spacing = 4;
  PosterCell(const BrowseEnvironment& env, JellyfinItem item, QWidget* parent = nullptr);

  const JellyfinItem& item() const { return item_; }
  Artwork& artwork() const { return *artwork_; }
  QLabel& name() const { return *name_; }
  QLabel* year() const { return year_; }
  PlayedBadge& badge() const { return *badge_; }
  // The cell's height at a width: the poster's plus the text lines.
  int heightAt(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return heightAt(width); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  JellyfinItem item_;
  Artwork* artwork_ = nullptr;
  PlayedBadge* badge_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* year_ = nullptr;
};

}  // namespace tamsel::player::browse
