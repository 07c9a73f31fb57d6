#pragma once
// The watch-state marks and the play face drawn over a title's artwork. Each draws only from its own
// inputs; the cells decide where they go. A title shows the played badge or the progress bar, never
// both (playedBadgeShows / progressPercent are the rules, Qt-free).
#include <optional>

#include <QWidget>

#include "player/client/jellyfin_item.h"

namespace tamsel::player::browse {

// Whether the server counts the item as played.
bool playedBadgeShows(const JellyfinItem& item);
// The watched share (0 to 100) a progress bar shows: present for a started title that is not played.
std::optional<double> progressPercent(const JellyfinItem& item);

// "checkmark.circle.fill": a honey disc with an ink check at 70 %, 6 points of padding each side, at
// the surrounding font's size. Hidden (taking no room) when the item is not played.
class PlayedBadge : public QWidget {
 public:
  explicit PlayedBadge(const JellyfinItem& item, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A 4-point capsule track in ink at 60 % with a honey capsule from the leading edge, `percent` × the
// width / 100 wide; the value is used as given.
class ProgressFill : public QWidget {
 public:
  static constexpr int height = 4;
  explicit ProgressFill(double percent, QWidget* parent = nullptr);
  double percent() const { return percent_; }
  // The fill's width in a bar `width` wide.
  static double fillWidth(double percent, double width) { return percent * width / 100; }
  QSize sizeHint() const override { return {100, height}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double percent_;
};

// The progress bar of an item: a ProgressFill when progressPercent has a value, else null.
ProgressFill* makeProgressBar(const JellyfinItem& item, QWidget* parent = nullptr);

// A radial darkening centred in the view: ink at `strength`, ink at 0.4 × `strength`, then clear at
// 0.42 × the larger side. Pointer input passes through.
class PlayShade : public QWidget {
 public:
  explicit PlayShade(double strength, QWidget* parent = nullptr);
  double strength() const { return strength_; }
  double endRadius() const { return 0.42 * std::max(width(), height()); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double strength_;
};

// "play.fill" in white at `size` points, with an ink shadow at 55 % (blur 0.3 × size, 0.05 × size
// down), centred in a square 2.2 × size on a side. A face only: the caller's button gives the action.
class ResumeButtonFace : public QWidget {
 public:
  explicit ResumeButtonFace(double size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double size_;
};

}  // namespace tamsel::player::browse
