#pragma once
// ScrubBar: the drawing of the player's position bar, a pure view of the values its host gives: the
// track as one capsule (with the captions' reach and a mark at the hovered point) or as chapter
// segments with the buffered range, the preview card above the hovered point, the fine ruler in
// precision mode and an optional row of times under the track. It has no gestures or state: the host
// decides what is hovered and sets the fields again; given a clock, it fades the ruler in and out.
// The card and the ruler stand above the bar, so they live in the bar's window, placed over the
// track. The geometry is plain functions.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include "platform/os/clock.h"
#include "player/screen/scrub/scrub_track.h"
#include "player/media/stream_info.h"

class QLabel;
class QPainter;

namespace tamsel::player::chrome {

class Fade;
class ScrubFineRuler;
class ScrubPreviewCard;

// The wall-clock time in the locale's short time style, without the date.
std::string shortClock(const QDateTime& time);

class ScrubBar : public QWidget {
 public:
  struct Fields {
    double value = 0;                    // the playhead
    std::optional<double> preview{};       // the hovered or dragged time
    double duration = 0;                 // every position is a fraction of it
    std::optional<double> captionReach{};  // generated captions are ready up to here
    bool showChapters = false;
    bool showBuffered = false;
    std::vector<Chapter> chapters{};  // only the starts
    std::optional<double> buffered{};
    bool precision = false;
    bool focused = false;
    std::optional<double> thickness{};  // none: 12 when focused, else 6
    double trackArea = 28;            // the track's height when the time row shows
    std::optional<QImage> previewImage{};
    bool showPreviewCard = false;
    bool showPreviewMark = false;  // capsule form only
    bool showTimeRow = false;
    double speed = 1;  // for the end clock
    std::function<std::optional<std::string>(double)> chapterTitle = [](double) { return std::nullopt; };
    std::function<std::string(double)> format = defaultClock;
    std::function<std::string(const QDateTime&)> clock = shortClock;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };  // the end clock's now
  };

  // The bar's height: `thickness`, or 12 points focused and 6 not.
  static double barThickness(const Fields& fields);
  // The 424-point card's left edge over a track `width` wide: centred on the preview, kept inside the
  // left edge, then inside the right one (which wins on a track under 424 points).
  static double previewCardLeft(double width, double preview, double duration);
  // The time row's texts: the shown time; "captions N s ahead" while the reach leads the playhead;
  // the time left after the preview, or "ends " and the end's wall-clock time at the current rate.
  struct TimeRow {
    std::string leading{};
    std::optional<std::string> captions{};
    std::string trailing{};
    bool operator==(const TimeRow&) const = default;
  };
  static TimeRow timeRow(const Fields& fields);
  // Draws the bar (the capsule or the chaptered form) centred vertically in `layer`.
  static void drawTrack(QPainter& painter, const QRectF& layer, const Fields& fields);

  static constexpr double rulerFadeSeconds = 0.15;

  explicit ScrubBar(QWidget* parent = nullptr);
  ~ScrubBar() override;
  // Fades the fine ruler as it comes and goes on `clock` (which outlives the bar); without it the
  // ruler shows and hides at once.
  void animateOn(platform::Clock& clock);
  void set(Fields fields);
  const Fields& fields() const { return fields_; }
  // The card and ruler while shown; null otherwise.
  ScrubPreviewCard* previewCard() const;
  ScrubFineRuler* fineRuler() const;
  QWidget& trackLayer() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  class Track;
  void placeOverlays();

  Fields fields_;
  Track* track_;
  QWidget* row_;
  QLabel* leading_;
  QLabel* captions_;
  QLabel* trailing_;
  QPointer<ScrubPreviewCard> card_;
  QPointer<ScrubFineRuler> ruler_;
  platform::Clock* clock_ = nullptr;
  std::unique_ptr<Fade> rulerFade_;  // the ruler's, once a clock is given
};

}  // namespace tamsel::player::chrome
