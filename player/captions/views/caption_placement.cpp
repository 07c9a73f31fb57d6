#include "player/captions/views/caption_placement.h"

#include <algorithm>
#include <cmath>

namespace tamsel::player::captions_views {

double CaptionMetrics::systemScale(double systemValue) {
  if (!std::isfinite(systemValue) || systemValue <= 0) return 1.0;
  return std::clamp(systemValue, 0.5, 2.0);
}

namespace CaptionPlacement {

std::string_view name(Region region) {
  switch (region) {
    case Region::bar: return "bar";
    case Region::barOneLine: return "barOneLine";
    case Region::picture: return "picture";
  }
  return "picture";
}

Rect picture(double width, double height, std::optional<PictureSize> display) {
  if (!display || display->width <= 0 || display->height <= 0) return {0, 0, width, height};
  const double s = std::min(height / display->height, width / display->width);
  const double w = s * display->width, h = s * display->height;
  return {(width - w) / 2, (height - h) / 2, w, h};
}

Result place(double screenWidth, double screenHeight, const Rect& picture, double points, double lineHeight, int lines,
             double safeBottom, double safeSides) {
  const double padding = 0.15 * points * 2;
  const double limit = screenHeight - safeBottom;
  const double top = picture.bottom() + 0.2 * points;
  const double room = limit - top;
  double bottom;
  Region region;
  if (lines * lineHeight + padding <= room) {
    region = Region::bar;
    bottom = top + (lines * lineHeight + padding + room) / 2;
  } else if (room >= lineHeight + padding) {
    region = Region::barOneLine;
    bottom = top + (lineHeight + padding + room) / 2;
  } else {
    region = Region::picture;
    bottom = std::min(limit, picture.bottom() - 0.8 * points);
  }
  const double width = std::min(screenWidth - 2 * safeSides, 0.9 * picture.width);
  return {{picture.midX() - width / 2, picture.y, width, std::max(0.0, bottom - picture.y)}, region};
}

}  // namespace CaptionPlacement

double captionPoints(double viewHeight, const Rect& picture, const CaptionStyle& style, const CaptionMetrics& metrics) {
  const double basis = metrics.basis == CaptionMetrics::Basis::screen ? viewHeight : picture.height;
  const double fraction = metrics.size.value_or(style.size);
  return metrics.scale * std::min(style.maxPoints, basis * fraction);
}

CaptionLayout captionLayout(double width, double height, std::optional<PictureSize> display, const CaptionStyle& style,
                            const CaptionMetrics& metrics, const std::function<double(double points)>& lineHeight) {
  const Rect picture = CaptionPlacement::picture(width, height, display);
  const double points = captionPoints(height, picture, style, metrics);
  const auto placed =
      CaptionPlacement::place(width, height, picture, points, lineHeight(points), 2, metrics.bottom, metrics.sides);
  return {picture, points, placed.block, placed.region};
}

std::vector<DisplayCue> overlayCues(const CaptionTimeline& timeline, const CaptionTimeline* secondary,
                                    const CaptionChoice& choice, double time) {
  auto primary = timeline.cues(time, choice);
  const auto* layered = std::get_if<CaptionChoice::Layered>(&choice.value);
  if (!secondary || !layered || !std::holds_alternative<CaptionSecondary::Track>(layered->secondary.value))
    return primary;
  const auto second = secondary->cues(time, CaptionChoice{CaptionChoice::Source{}});
  std::vector<std::string> lines;
  std::vector<std::vector<engine::TimedWord>> words;
  bool allWords = true;
  for (const auto& cue : second) {
    lines.insert(lines.end(), cue.lines.begin(), cue.lines.end());
    if (cue.words) words.insert(words.end(), cue.words->begin(), cue.words->end());
    else allWords = false;
  }
  if (lines.empty()) return primary;
  std::optional<std::vector<std::vector<engine::TimedWord>>> upperWords;
  if (allWords) upperWords = std::move(words);
  if (primary.empty()) return {DisplayCue{.id = "second", .lines = {}, .original = lines, .words = std::nullopt, .originalWords = upperWords}};
  primary.back().original = std::move(lines);
  primary.back().originalWords = std::move(upperWords);
  return primary;
}

std::vector<DisplayCue> swappedCues(std::vector<DisplayCue> cues) {
  for (auto& cue : cues) cue = cue.swapped();
  return cues;
}

}  // namespace tamsel::player::captions_views
