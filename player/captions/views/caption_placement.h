#pragma once
// Where the captions of a playing title go: the picture inside the player area (aspect fit), the
// caption size (a fraction of the picture's or the screen's height, capped by the style), and the
// block: centred in the letterbox bar under the picture when two lines (or one) fit there, else over
// the bottom of the picture; at most 90 % of the picture wide. Also the cues to show at a time, with
// a second audio track's captions as the upper line. View points, y down. No Qt.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "player/captions/caption_style.h"
#include "player/captions/caption_timeline.h"
#include "player/media/caption_choice.h"
#include "player/playback/engine_records.h"

namespace tamsel::player::captions_views {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double bottom() const { return y + height; }
  double midX() const { return x + width / 2; }
  bool operator==(const Rect&) const = default;
};

struct CaptionMetrics {
  enum class Basis { picture, screen };
  Basis basis = Basis::picture;
  std::optional<double> size{};  // of the basis height; absent: the style's
  double bottom = 0;             // safe margins, points
  double sides = 0;
  double scale = 1.0;
  bool operator==(const CaptionMetrics&) const = default;

  static CaptionMetrics standard() { return {}; }
  static CaptionMetrics tv() { return {Basis::screen, 0.04, 60, 80, 1.0}; }
  CaptionMetrics scaled(double factor) const {
    CaptionMetrics copy = *this;
    copy.scale = factor;
    return copy;
  }
  // The user's caption text size: Linux has no caption appearance setting, so 1.0 (a value that is
  // not positive and finite gives 1.0; others are clamped to 0.5 … 2.0).
  static double systemScale(double systemValue = 1.0);
  // The notice of a changed caption appearance: none is ever posted on Linux.
  static constexpr std::string_view systemStyleChanged = "";
};

namespace CaptionPlacement {
enum class Region { bar, barOneLine, picture };
std::string_view name(Region region);

struct Result {
  Rect block;
  Region region = Region::picture;
  bool operator==(const Result&) const = default;
};

// The picture aspect-fitted in a view of width × height; the whole view without a usable size.
Rect picture(double width, double height, std::optional<PictureSize> display);
Result place(double screenWidth, double screenHeight, const Rect& picture, double points, double lineHeight, int lines,
             double safeBottom, double safeSides);
}  // namespace CaptionPlacement

struct CaptionLayout {
  Rect picture;
  double points = 0;
  Rect block;
  CaptionPlacement::Region region = CaptionPlacement::Region::picture;
  bool operator==(const CaptionLayout&) const = default;
};

// The caption size in points for a picture in a view of `height`.
double captionPoints(double viewHeight, const Rect& picture, const CaptionStyle& style, const CaptionMetrics& metrics);
// The whole layout for two lines; `lineHeight` is the caption font's ascent + descent + leading at
// the computed size.
CaptionLayout captionLayout(double width, double height, std::optional<PictureSize> display, const CaptionStyle& style,
                            const CaptionMetrics& metrics, const std::function<double(double points)>& lineHeight);

// The cues at `time`: the timeline's, and under a layered choice whose second line is a track, the
// secondary timeline's source lines as the upper line of the last cue (or of a cue "second").
std::vector<DisplayCue> overlayCues(const CaptionTimeline& timeline, const CaptionTimeline* secondary,
                                    const CaptionChoice& choice, double time);
// Each cue with both lines and a non-empty upper line exchanges them.
std::vector<DisplayCue> swappedCues(std::vector<DisplayCue> cues);

}  // namespace tamsel::player::captions_views
