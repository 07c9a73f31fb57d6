#pragma once
// Scrubber: the transport's seek bar, a 44-point band that draws the chaptered scrub track (4 points
// thick, 8 while hovered, dragged or showing a still probe), turns presses and drags into times
// through `changed` and `ended`, shows a ScrubCallout 18 points above the probed point while hovered
// or dragged, and is one adjustable element for assistive technology ("Playback position", steps of
// 10 s). It seeks nothing itself. The geometry is plain functions, tested without a widget.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/media/stream_info.h"

class QLabel;

namespace tamsel::player {
class ThumbnailSource;
struct ThumbnailImage;
}

namespace tamsel::platform::ui {
class ClockWakes;
}  // namespace tamsel::platform::ui

namespace tamsel::player::chrome {
class Fade;
class Glide;
}  // namespace tamsel::player::chrome

namespace tamsel::player::screen {


// The chapter at `seconds` (a start at most 0.001 s after it counts): its title, or "Chapter <n>"
// by its 1-based position; none before the first start.
std::optional<std::string> chapterTitle(const std::vector<Chapter>& chapters, double seconds);
// The time under `x` on a band `width` wide (1 when it is 1 or less), clamped to the range.
double scrubTime(double x, double width, double lower, double upper);
// The 188-point callout's leading edge over a band `width` wide: centred on the probe, overhanging
// either end by at most 8 points; the right-hand limit wins on a band under 172 points.
double calloutLeft(double width, double probe, double lower, double upper);
// "0:42" alone, or "0:42, Intro" with the chapter's title.
std::string scrubAccessibleValue(const std::vector<Chapter>& chapters, double value);

struct ScrubStill {
  double at = 0;
  std::optional<QImage> image;
};

// The callout loads its picture per time bucket of the source's interval, on `main`: the source's
// nearest picture at once, then the one made for the time; a request that yields nothing leaves the
// picture as it was. A still takes precedence and loads nothing; so does a callout without a source.
class ScrubCallout : public QWidget {
 public:
  static constexpr int calloutWidth = 188;
  ScrubCallout(double seconds, std::optional<std::string> chapter, std::shared_ptr<ThumbnailSource> thumbnails,
               std::optional<QImage> still, platform::async::MainActor* main, QWidget* parent = nullptr);
  ~ScrubCallout() override;
  void set(double seconds, std::optional<std::string> chapter);
  // Told when the callout's height changed (a picture arrived), so its owner places it again.
  void setResized(std::function<void()> resized) { resized_ = std::move(resized); }
  bool hasPicture() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Picture;
  void load(double seconds);
  void showPicture(const ThumbnailImage& picture);

  std::shared_ptr<ThumbnailSource> thumbnails_;
  bool still_;
  platform::async::MainActor* main_;
  std::optional<long long> bucket_;
  std::optional<platform::async::Task<void>> loading_;
  std::function<void()> resized_;
  Picture* picture_;
  QLabel* chapter_;
  QLabel* clock_;
};

class Scrubber : public QWidget {
 public:
  static constexpr int bandHeight = 44;
  struct Inputs {
    double value = 0;
    std::optional<double> buffered;
    double lower = 0, upper = 1;
    std::vector<Chapter> chapters;
    std::shared_ptr<ThumbnailSource> thumbnails;
    platform::async::MainActor* main = nullptr;  // where the callout loads thumbnails; none: it loads none
  };
  Scrubber(std::function<void(double)> changed, std::function<void()> ended, std::optional<ScrubStill> still = {},
           QWidget* parent = nullptr);
  ~Scrubber() override;
  void set(Inputs inputs);
  const Inputs& inputs() const { return in_; }
  bool dragging() const { return dragging_; }
  // Whether the callout is on screen (the screen's `calloutShown`).
  bool calloutShown() const { return callout_ != nullptr; }
  // Told each time the callout comes or goes (the screen fades the captions under it).
  void setCalloutObserver(std::function<void(bool)> observer) { calloutObserver_ = std::move(observer); }
  ScrubCallout* callout() const { return callout_; }
  // Where the thickness is going: 8 while active, 4 otherwise.
  double thickness() const { return active() ? 8 : 4; }
  // The thickness as drawn now, on its way there.
  double drawnThickness() const;
  // Eases changes of the active flag out over 0.12 s on `clock` (the thickness, the callout's fade
  // in and out); until it is called both change at once.
  void animateOn(platform::Clock& clock);
  // The accessibility adjustment: 10 s either way, clamped to the range, then ended.
  void increment() { adjust(+10); }
  void decrement() { adjust(-10); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  double bandWidth() const { return width() <= 1 ? 1 : width(); }
  std::optional<double> probe() const;
  bool active() const { return probe().has_value(); }
  void adjust(double delta);
  void refresh();  // the callout, the accessible value and a repaint after any change
  void placeCallout();
  void dropCallout();
  void retarget();
  void pruneLeaving();

  std::function<void(double)> changed_;
  std::function<void()> ended_;
  std::optional<ScrubStill> still_;
  Inputs in_;
  bool dragging_ = false;
  std::optional<double> hoverX_;
  QPointer<ScrubCallout> callout_;
  std::function<void(bool)> calloutObserver_;
  bool calloutWasShown_ = false;
  // The animation, once animateOn gave it a clock.
  std::unique_ptr<platform::ui::ClockWakes> wakes_;
  std::unique_ptr<chrome::Glide> thicknessGlide_;
  std::unique_ptr<chrome::Fade> calloutFade_;
  std::vector<std::pair<QPointer<ScrubCallout>, std::unique_ptr<chrome::Fade>>> leaving_;  // fading out
};

}  // namespace tamsel::player::screen
