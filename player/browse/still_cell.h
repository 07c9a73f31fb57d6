#pragma once
// StillCell: the landscape cell of the home page's "Continue Watching" and "Next Up" shelves: the
// item's continue-watching card when it has a resume position and the host gave the tiles (else its
// server artwork: Thumb, then Primary, then its own or its parent's backdrop, 640 wide) at 16:9 with
// its progress bar; while the pointer is anywhere over the cell the play shade and a resume button
// ("Resume"); below, the title (series name, else name) and, for an episode, the code and name.
// The picture and the title open the item; the resume button plays it from its saved position.
#include <optional>
#include <string>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "player/browse/artwork.h"
#include "player/browse/browse_environment.h"

namespace tamsel::player::browse {

// The still's address, the first that exists; none without a session.
std::optional<std::string> stillURL(const BrowseEnvironment& env, const JellyfinItem& item);

class StillCell : public QWidget {
 public:
  StillCell(const BrowseEnvironment& env, JellyfinItem item, QWidget* parent = nullptr);

  const JellyfinItem& item() const { return item_; }
  bool hovering() const { return hovering_; }
  bool showsCard() const { return !card_.isNull(); }
  Artwork& artwork() const { return *artwork_; }
  QPushButton& resume() const { return *resume_; }
  QWidget& picture() const { return *picture_; }
  QWidget& titleLink() const { return *titleLink_; }
  void setHovering(bool hovering);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeOverlays();

  const BrowseEnvironment& env_;
  JellyfinItem item_;
  QImage card_;
  bool hovering_ = false;
  QWidget* picture_ = nullptr;
  Artwork* artwork_ = nullptr;
  QLabel* cardView_ = nullptr;
  QWidget* shade_ = nullptr;
  QWidget* progress_ = nullptr;
  QPushButton* resume_ = nullptr;
  QWidget* titleLink_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
};

}  // namespace tamsel::player::browse
