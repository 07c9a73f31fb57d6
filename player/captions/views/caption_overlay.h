#pragma once
// The overlays that draw subtitles over the video in step with the engine's clock: at most 30
// refreshes a second from a QTimer on the main loop, each recomputing the picture, size and
// placement (caption_placement.h) and the cues at the engine's time, drawn by one CaptionCueView per
// cue, stacked upward from the block's bottom and centred on the picture. A shift moves the cues
// aside (the statistics panel) and up (the transport's lift) without moving the overlay, which stays
// on the picture: a cue is kept inside the overlay. No state is kept between refreshes and no clicks
// are taken.
// - CaptionOverlay: the generated captions (with a second track's line, swapped on request).
// - EmbeddedSubtitleOverlay: a text subtitle track of the title or the server, in the single mode.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "player/captions/views/caption_cue_view.h"
#include "player/captions/views/caption_placement.h"
#include "player/media/embedded_subtitle.h"

namespace tamsel::player::captions_views {

// What an overlay reads of the playback engine (the host binds PlaybackEngine's currentTime and
// pictureSize; tests their own clock).
struct OverlayEngine {
  std::function<double()> currentTime;
  std::function<std::optional<PictureSize>()> pictureSize;
};

class CueOverlay : public QWidget {
 public:
  using Cues = std::function<std::vector<DisplayCue>(double now)>;
  static constexpr int refreshMilliseconds = 34;  // just under 30 a second

  CueOverlay(OverlayEngine engine, Cues cues, CaptionStyle style, CaptionMetrics metrics, QWidget* parent);

  // The placement alone, for views that place their own text the same way.
  static CaptionLayout layout(QSizeF size, std::optional<PictureSize> display, const CaptionStyle& style,
                              const CaptionMetrics& metrics);
  // Re-reads the clock and redraws now, as the timer does.
  void refresh();
  // Moves every cue by `shift` from where the layout places it (kept inside the overlay).
  void setShift(QPoint shift);
  QPoint shift() const { return shift_; }
  const std::vector<CaptionCueView*>& cueViews() const { return views_; }
  const std::optional<CaptionLayout>& lastLayout() const { return layout_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  OverlayEngine engine_;
  Cues cues_;
  CaptionStyle style_;
  CaptionMetrics metrics_;
  std::vector<CaptionCueView*> views_;
  std::optional<CaptionLayout> layout_;
  QPoint shift_;
  QTimer timer_;
};

class CaptionOverlay : public CueOverlay {
 public:
  CaptionOverlay(OverlayEngine engine, std::shared_ptr<const CaptionTimeline> timeline, CaptionChoice choice,
                 CaptionStyle style, std::shared_ptr<const CaptionTimeline> secondary, bool swapped,
                 CaptionMetrics metrics, QWidget* parent = nullptr);
};

class EmbeddedSubtitleOverlay : public CueOverlay {
 public:
  EmbeddedSubtitleOverlay(OverlayEngine engine, std::shared_ptr<const EmbeddedSubtitleTimeline> timeline,
                          CaptionMetrics metrics, CaptionStyle style, QWidget* parent = nullptr);
  // The cues at `now` as display cues "embedded-<i>", lines cut at every newline (empty ones kept).
  static std::vector<DisplayCue> displayCues(const EmbeddedSubtitleTimeline& timeline, double now);
};

namespace EmbeddedSubtitleTrackLabel {
// "<language name> — <title> (#<index>)": the locale's name of the trimmed code ("Unknown language"
// for none, blank or "und"), the trimmed title when there is one.
std::string title(const StreamInfo& stream);
}  // namespace EmbeddedSubtitleTrackLabel

}  // namespace tamsel::player::captions_views
