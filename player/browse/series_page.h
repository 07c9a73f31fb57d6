#pragma once
// SeriesPage: a series' page over SeriesPageModel: the Header of the series, a segmented season
// switcher (only with two or more seasons; a season without a name reads "Season") and one
// EpisodeRow per episode of the selected season, 14 points apart.
//
// EpisodeRow: the episode's 16:9 still, 220 points wide, with its progress bar and, while the
// pointer is over it, the play shade and play face (faded over 0.15 s); clicking the still plays the
// episode from its saved position; beside it a link opening the episode's page: "<number>. <name>"
// with the honey check when played, the running time, and the overview cut at three lines.
#include <memory>
#include <vector>

#include <QButtonGroup>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include "player/browse/artwork.h"
#include "player/browse/browse_environment.h"
#include "player/browse/series_page_model.h"

namespace tamsel::player::browse {

// The still's address: the episode's own primary image at 480 pixels wide.
std::optional<std::string> episodeStillURL(const BrowseEnvironment& env, const JellyfinItem& episode);
// "<indexNumber>. <name>", or the name alone without a number.
std::string episodeTitle(const JellyfinItem& episode);

class EpisodeRow : public QWidget {
 public:
  static constexpr int stillWidth = 220;
  EpisodeRow(const BrowseEnvironment& env, JellyfinItem episode, QWidget* parent = nullptr);

  const JellyfinItem& episode() const { return episode_; }
  QPushButton& still() const { return *still_; }
  QWidget& link() const { return *link_; }
  bool hovering() const { return hovering_; }
  // The pointer entered (true) or left (false) the still.
  void setHovering(bool hovering);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const BrowseEnvironment& env_;
  JellyfinItem episode_;
  QPushButton* still_ = nullptr;
  QWidget* link_ = nullptr;
  QWidget* hoverFace_ = nullptr;
  QGraphicsOpacityEffect* fade_ = nullptr;
  bool hovering_ = false;
};

class SeriesPage : public QWidget {
 public:
  SeriesPage(const BrowseEnvironment& env, JellyfinItem series, std::optional<std::string> season,
             QWidget* parent = nullptr);
  ~SeriesPage() override;

  SeriesPageModel& model() const { return *model_; }
  // The season switcher's buttons (none with fewer than two seasons) and the rows now shown.
  std::vector<QPushButton*> seasonButtons() const;
  std::vector<EpisodeRow*> rows() const;
  QWidget& content() const { return *content_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();

  const BrowseEnvironment& env_;
  std::shared_ptr<SeriesPageModel> model_;
  std::unique_ptr<RevisionWatch> watch_;
  QScrollArea* area_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace tamsel::player::browse
