#pragma once
// CaptionOverlay: the generated captions of the playing title drawn over the video in step with the
// engine's clock: at most 30 refreshes a second from a QTimer on the main loop, each recomputing the
// picture, size and placement (caption_placement.h) and the cues at the engine's time, drawn by one
// CaptionCueView per cue, stacked upward from the block's bottom and centred on the picture. It
// holds no state between refreshes and takes no clicks.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "player/caption_views/caption_cue_view.h"
#include "player/caption_views/caption_placement.h"

namespace tamsel::player::caption_views {

class CaptionOverlay : public QWidget {
 public:
  // What the overlay reads of the playback engine (the host binds PlaybackEngine's currentTime and
  // pictureSize; tests their own clock).
  struct Engine {
    std::function<double()> currentTime;
    std::function<std::optional<PictureSize>()> pictureSize;
  };

  CaptionOverlay(Engine engine, std::shared_ptr<const CaptionTimeline> timeline, CaptionChoice choice,
                 CaptionStyle style, std::shared_ptr<const CaptionTimeline> secondary, bool swapped,
                 CaptionMetrics metrics, QWidget* parent = nullptr);

  static constexpr int refreshMilliseconds = 34;  // just under 30 a second

  // The placement alone, for views that place their own text the same way.
  static CaptionLayout layout(QSizeF size, std::optional<PictureSize> display, const CaptionStyle& style,
                              const CaptionMetrics& metrics);
  // Re-reads the clock and redraws now, as the timer does.
  void refresh();
  const std::vector<CaptionCueView*>& cueViews() const { return views_; }
  const std::optional<CaptionLayout>& lastLayout() const { return layout_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Engine engine_;
  std::shared_ptr<const CaptionTimeline> timeline_, secondary_;
  CaptionChoice choice_;
  CaptionStyle style_;
  bool swapped_;
  CaptionMetrics metrics_;
  std::vector<CaptionCueView*> views_;
  std::optional<CaptionLayout> layout_;
  QTimer timer_;
};

}  // namespace tamsel::player::caption_views
