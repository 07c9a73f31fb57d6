#include "player/captions/views/caption_overlay.h"

#include <algorithm>

#include "player/media/language_name.h"
#include "player/captions/views/caption_font.h"

namespace tamsel::player::captions_views {

CueOverlay::CueOverlay(OverlayEngine engine, Cues cues, CaptionStyle style, CaptionMetrics metrics, QWidget* parent)
    : QWidget(parent), engine_(std::move(engine)), cues_(std::move(cues)), style_(std::move(style)), metrics_(metrics) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  timer_.setInterval(refreshMilliseconds);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
}

CaptionLayout CueOverlay::layout(QSizeF size, std::optional<PictureSize> display, const CaptionStyle& style,
                                 const CaptionMetrics& metrics) {
  return captionLayout(size.width(), size.height(), display, style, metrics,
                       [&style](double points) { return lineHeight(style, points); });
}

void CueOverlay::refresh() {
  for (auto* view : views_) delete view;
  views_.clear();
  layout_ = layout(QSizeF(size()), engine_.pictureSize(), style_, metrics_);
  const double now = engine_.currentTime();
  const auto cues = cues_(now);
  const auto& frame = *layout_;
  // Upward from the block's bottom: the last cue lowest, 0.25 points between cues.
  double bottom = frame.block.bottom();
  for (auto cue = cues.rbegin(); cue != cues.rend(); ++cue) {
    auto* view = new CaptionCueView(*cue, style_, frame.points, now, frame.picture.width, this);
    const QSize ideal = view->sizeHint();
    const double width = std::min<double>(ideal.width(), frame.block.width);
    const int x = static_cast<int>(frame.picture.midX() - width / 2) + shift_.x();
    const int y = static_cast<int>(bottom - ideal.height()) + shift_.y();
    view->setGeometry(std::clamp(x, 0, std::max(0, this->width() - static_cast<int>(width))),
                      std::clamp(y, 0, std::max(0, height() - ideal.height())), static_cast<int>(width), ideal.height());
    view->show();
    bottom -= ideal.height() + 0.25 * frame.points;
    views_.insert(views_.begin(), view);
  }
  update();
}

void CueOverlay::setShift(QPoint shift) {
  if (shift == shift_) return;
  shift_ = shift;
  if (isVisible()) refresh();
}

void CueOverlay::showEvent(QShowEvent*) {
  refresh();
  timer_.start();
}
void CueOverlay::hideEvent(QHideEvent*) { timer_.stop(); }
void CueOverlay::resizeEvent(QResizeEvent*) {
  if (isVisible()) refresh();
}

CaptionOverlay::CaptionOverlay(OverlayEngine engine, std::shared_ptr<const CaptionTimeline> timeline,
                               CaptionChoice choice, CaptionStyle style, std::shared_ptr<const CaptionTimeline> secondary,
                               bool swapped, CaptionMetrics metrics, QWidget* parent)
    : CueOverlay(
          std::move(engine),
          [timeline = std::move(timeline), secondary = std::move(secondary), choice = std::move(choice),
           swapped](double now) {
            auto cues = overlayCues(*timeline, secondary.get(), choice, now);
            return swapped ? swappedCues(std::move(cues)) : cues;
          },
          std::move(style), metrics, parent) {
  setObjectName("captionOverlay");
}

EmbeddedSubtitleOverlay::EmbeddedSubtitleOverlay(OverlayEngine engine,
                                                 std::shared_ptr<const EmbeddedSubtitleTimeline> timeline,
                                                 CaptionMetrics metrics, CaptionStyle style, QWidget* parent)
    : CueOverlay(
          std::move(engine), [timeline = std::move(timeline)](double now) { return displayCues(*timeline, now); },
          std::move(style), metrics, parent) {
  setObjectName("embeddedSubtitleOverlay");
}

std::vector<DisplayCue> EmbeddedSubtitleOverlay::displayCues(const EmbeddedSubtitleTimeline& timeline, double now) {
  std::vector<DisplayCue> cues;
  for (const auto& cue : timeline.cuesAt(now)) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
      const size_t cut = cue.text.find('\n', start);
      lines.push_back(cue.text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
    cues.push_back({.id = "embedded-" + std::to_string(cues.size()), .lines = std::move(lines)});
  }
  return cues;
}

namespace EmbeddedSubtitleTrackLabel {
namespace {
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}
}  // namespace

std::string title(const StreamInfo& stream) {
  const std::string code = trimmed(stream.language.value_or(""));
  std::string name = "Unknown language";
  if (!code.empty() && code != "und") name = localeLanguageName(code).value_or(code);
  const std::string detail = trimmed(stream.title.value_or(""));
  return name + (detail.empty() ? "" : " \u2014 " + detail) + " (#" + std::to_string(stream.index) + ")";
}
}  // namespace EmbeddedSubtitleTrackLabel

}  // namespace tamsel::player::captions_views
