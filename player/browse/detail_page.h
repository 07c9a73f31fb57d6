#pragma once
// DetailPage: one playable item's page over DetailPageModel, in a vertical scroll area, 18 points
// between its parts: the Header; the action row ("Resume from <clock>" and "From the Beginning"
// above 30 s of resume position, else "Play"; the played and favourite buttons with their help
// texts); the first tagline; the overview (selectable, at most 760 wide); the audio list with its
// "default" mark; the cast row (72-point round portraits, name and role). The page rebuilds its
// parts each time the model changes. Its title is the shown item's name. Shown, it gives the
// keyboard to its first action ("Play" or "Resume from …"), which keeps it across rebuilds.
#include <memory>

#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include "player/browse/browse_environment.h"
#include "player/browse/detail_page_model.h"

namespace tamsel::player::browse {

class DetailPage : public QWidget {
 public:
  DetailPage(const BrowseEnvironment& env, JellyfinItem item, QWidget* parent = nullptr);
  ~DetailPage() override;

  DetailPageModel& model() const { return *model_; }
  // The current content (rebuilt on every change); find its parts by object name: "header",
  // "play", "resume", "fromBeginning", "played", "favorite", "tagline", "overview", "audio", "cast".
  QWidget& content() const { return *content_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();
  QWidget* actions();
  QWidget* audio();
  QWidget* cast();

  const BrowseEnvironment& env_;
  std::shared_ptr<DetailPageModel> model_;
  std::unique_ptr<RevisionWatch> watch_;
  QScrollArea* area_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* primary_ = nullptr;  // the content's first action
};

}  // namespace tamsel::player::browse
