#include "player/caption_views/caption_overlay.h"

#include <algorithm>

#include "player/caption_views/caption_font.h"

namespace tamsel::player::caption_views {

CaptionOverlay::CaptionOverlay(Engine engine, std::shared_ptr<const CaptionTimeline> timeline, CaptionChoice choice,
                               CaptionStyle style, std::shared_ptr<const CaptionTimeline> secondary, bool swapped,
                               CaptionMetrics metrics, QWidget* parent)
    : QWidget(parent),
      engine_(std::move(engine)),
      timeline_(std::move(timeline)),
      secondary_(std::move(secondary)),
      choice_(std::move(choice)),
      style_(std::move(style)),
      swapped_(swapped),
      metrics_(metrics) {
  setObjectName("captionOverlay");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  timer_.setInterval(refreshMilliseconds);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
}

CaptionLayout CaptionOverlay::layout(QSizeF size, std::optional<PictureSize> display, const CaptionStyle& style,
                                     const CaptionMetrics& metrics) {
  return captionLayout(size.width(), size.height(), display, style, metrics,
                       [&style](double points) { return lineHeight(style, points); });
}

void CaptionOverlay::refresh() {
  for (auto* view : views_) delete view;
  views_.clear();
  layout_ = layout(QSizeF(size()), engine_.pictureSize(), style_, metrics_);
  const double now = engine_.currentTime();
  auto cues = overlayCues(*timeline_, secondary_.get(), choice_, now);
  if (swapped_) cues = swappedCues(std::move(cues));
  const auto& frame = *layout_;
  // Upward from the block's bottom: the last cue lowest, 0.25 points between cues.
  double bottom = frame.block.bottom();
  for (auto cue = cues.rbegin(); cue != cues.rend(); ++cue) {
    auto* view = new CaptionCueView(*cue, style_, frame.points, now, frame.picture.width, this);
    const QSize ideal = view->sizeHint();
    const double width = std::min<double>(ideal.width(), frame.block.width);
    view->setGeometry(static_cast<int>(frame.picture.midX() - width / 2), static_cast<int>(bottom - ideal.height()),
                      static_cast<int>(width), ideal.height());
    view->show();
    bottom -= ideal.height() + 0.25 * frame.points;
    views_.insert(views_.begin(), view);
  }
  update();
}

void CaptionOverlay::showEvent(QShowEvent*) {
  refresh();
  timer_.start();
}
void CaptionOverlay::hideEvent(QHideEvent*) { timer_.stop(); }
void CaptionOverlay::resizeEvent(QResizeEvent*) {
  if (isVisible()) refresh();
}

}  // namespace tamsel::player::caption_views
