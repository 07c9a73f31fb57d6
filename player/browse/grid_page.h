#pragma once
// GridPage: the poster grid of one library node over GridPageModel: a lazy adaptive grid of poster
// cells (140 to 180 points wide, 16 apart, rows 20 apart) in a vertical scroll area, a busy
// indicator under it while a page loads and the failure's text in the secondary colour; above it
// the two menus "Sort" and "Show". The page's title is `title` as given.
#include <memory>
#include <string>

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QWidget>

#include "player/browse/browse_environment.h"
#include "player/browse/grid_page_model.h"
#include "player/browse/lazy_grid.h"

namespace tamsel::player::browse {

class GridPage : public QWidget {
 public:
  GridPage(const BrowseEnvironment& env, std::string title, JellyfinItem parent, QWidget* parent_widget = nullptr);
  ~GridPage() override;

  const std::string& title() const { return title_; }
  GridPageModel& model() const { return *model_; }
  LazyGrid& grid() const { return *grid_; }
  QComboBox& sortMenu() const { return *sort_; }
  QComboBox& filterMenu() const { return *filter_; }
  QProgressBar& spinner() const { return *spinner_; }
  QLabel& errorText() const { return *error_; }
  QScrollArea& scrollArea() const { return *area_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showModel();

  const BrowseEnvironment& env_;
  std::string title_;
  std::shared_ptr<GridPageModel> model_;
  std::unique_ptr<RevisionWatch> watch_;
  std::uint64_t shownGeneration_ = 0;
  QComboBox* sort_ = nullptr;
  QComboBox* filter_ = nullptr;
  QScrollArea* area_ = nullptr;
  LazyGrid* grid_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* error_ = nullptr;
};

}  // namespace tamsel::player::browse
