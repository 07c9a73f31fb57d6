#pragma once
// SearchOverlay: the search screen laid over the whole library window: a dimmed backdrop, a large
// search field and the matches as a grid of tiles (SearchTile) under it, over a
// SearchOverlayModel. Escape, the close button and a click on the backdrop only call `close`;
// choosing a title only calls `pick`; choosing a person searches for the name. The grid's columns
// are 132 to 162 points wide, 18 apart, rows 22 apart. Drawn dark whatever the desktop's theme.
#include <memory>

#include <QWidget>

#include "player/root/search_overlay_model.h"
#include "player/root/search_tile.h"

class QLabel;
class QLineEdit;
class QGridLayout;
class QScrollArea;
class QToolButton;

namespace tamsel::player::brand {
class BrandMotionView;
}

namespace tamsel::player::root {

class SearchOverlay : public QWidget {
 public:
  SearchOverlay(std::shared_ptr<SearchOverlayModel> model, TileImages images, QWidget* parent = nullptr);
  ~SearchOverlay() override;
  SearchOverlayModel& model() { return *model_; }
  // Columns of the grid for an available width (at least one).
  static int columnsFor(int width);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(class QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void layOutGrid();

  std::shared_ptr<SearchOverlayModel> model_;
  TileImages images_;
  QWidget* content_ = nullptr;
  QLineEdit* field_ = nullptr;
  brand::BrandMotionView* busy_ = nullptr;
  QLabel* empty_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* grid_ = nullptr;
  QGridLayout* cells_ = nullptr;
  const std::vector<SearchResult>* shown_ = nullptr;
  std::vector<SearchResult> shownResults_;
  int shownColumns_ = 0;
};

// Tile pictures through the process's artwork cache, fetched with `client`'s identity on the main
// actor's loop; decoded there (small images, maxWidth 300).
TileImages artworkImages(platform::async::MainActor& main, JellyfinClient client);

}  // namespace tamsel::player::root
