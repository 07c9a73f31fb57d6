#pragma once
// Header: the banner over the detail and series pages: the backdrop (the item's own, else its
// parent's, 1920 wide) 320 points tall over ink, filling the width and clipped, darkened by a
// gradient from clear at the middle to ink at 0.9 at the bottom; over its bottom-leading corner the
// logo (the item's own, 600 wide, fitted in 360 × 110) or, while it loads, when it fails or without
// one, the title in large bold type; then the line of facts. Without a session no picture is asked.
#include <QImage>
#include <QLabel>
#include <QWidget>

#include "player/browse/browse_environment.h"

namespace tamsel::player::browse {

class Header : public QWidget {
 public:
  static constexpr int height = 320;
  Header(const BrowseEnvironment& env, const JellyfinItem& item, QWidget* parent = nullptr);

  QLabel& title() const { return *title_; }
  QLabel& logo() const { return *logo_; }
  QLabel& facts() const { return *facts_; }
  bool hasBackdrop() const { return !backdrop_.isNull(); }
  // The backdrop's and the logo's addresses; none without a session or an image.
  static std::optional<std::string> backdropURL(const BrowseEnvironment& env, const JellyfinItem& item);
  static std::optional<std::string> logoURL(const BrowseEnvironment& env, const JellyfinItem& item);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage backdrop_;
  QLabel* title_ = nullptr;
  QLabel* logo_ = nullptr;
  QLabel* facts_ = nullptr;
};

}  // namespace tamsel::player::browse
