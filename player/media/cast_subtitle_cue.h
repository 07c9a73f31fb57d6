#pragma once
// AirPlaySubtitleCue: a validated cue of the generated WebVTT caption rendition (seconds on the
// title's presentation timeline), and the failures of the subtitle segment plan it belongs to
// (player/cast), which the caption timeline also raises.
#include <expected>
#include <string>
#include <string_view>

namespace tamsel::player {

enum class AirPlaySubtitleFailure { invalidDuration, invalidSegmentDuration, invalidIndex, invalidCue, resourceLimit };
std::string_view caseName(AirPlaySubtitleFailure failure);

class AirPlaySubtitleCue {
 public:
  static constexpr double longestTime = 604800;  // seven days
  static constexpr std::size_t longestText = 16384;  // bytes of UTF-8

  // invalidCue unless both times are finite and 0 ≤ start < end ≤ seven days; resourceLimit for
  // a text over 16384 bytes. Times are checked first.
  static std::expected<AirPlaySubtitleCue, AirPlaySubtitleFailure> make(double start, double end, std::string text);

  double start() const { return start_; }
  double end() const { return end_; }
  const std::string& text() const { return text_; }
  bool operator==(const AirPlaySubtitleCue&) const = default;

 private:
  AirPlaySubtitleCue(double start, double end, std::string text) : start_(start), end_(end), text_(std::move(text)) {}
  double start_;
  double end_;
  std::string text_;
};

}  // namespace tamsel::player
