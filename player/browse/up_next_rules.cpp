#include "player/browse/up_next_rules.h"

#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tamsel::player::browse {

namespace {
std::string lowered(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);  // "GÉNÉRIQUE" too
  return out;
}
}  // namespace

std::optional<double> creditsStart(const std::vector<MediaSegment>& segments, const std::vector<Chapter>& chapters) {
  for (const auto& segment : segments)
    if (segment.kind == MediaSegment::Kind::outro) return segment.start;
  static const char* const words[] = {"credit", "générique", "napisy", "abspann", "outro", "ending", "end titles"};
  for (auto chapter = chapters.rbegin(); chapter != chapters.rend(); ++chapter) {
    if (!chapter->title) continue;
    const std::string title = lowered(*chapter->title);
    for (const char* word : words)
      if (title.find(word) != std::string::npos) return chapter->start;
  }
  return std::nullopt;
}

std::optional<MediaSegment> skippable(const std::vector<MediaSegment>& segments, double time) {
  for (const auto& segment : segments)
    if ((segment.kind == MediaSegment::Kind::intro || segment.kind == MediaSegment::Kind::recap) &&
        segment.start <= time && time < segment.end - 1)
      return segment;
  return std::nullopt;
}

bool upNextShown(const UpNextInputs& inputs, bool dismissed) {
  const bool creditsReached = inputs.creditsStart && inputs.time >= *inputs.creditsStart;
  return inputs.hasUpNext && !dismissed && (creditsReached || inputs.ended);
}

}  // namespace tamsel::player::browse
