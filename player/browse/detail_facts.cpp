#include "player/browse/detail_facts.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/unistr.h>

namespace tamsel::player::browse {

namespace {
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (std::size_t index = 0; index < parts.size(); ++index) text += (index ? separator : "") + parts[index];
  return text;
}
}  // namespace

std::string headerTitle(const JellyfinItem& item) { return item.seriesName.value_or(item.name.value_or("")); }

std::string episodeSubtitle(const JellyfinItem& item, const BrowseLibrary& library) {
  if (item.type != "Episode") return {};
  const std::string title = library.titleOf(item);
  const std::size_t first = title.find(" · ");
  return first == std::string::npos ? std::string() : title.substr(first + std::string(" · ").size());
}

std::string headerFacts(const JellyfinItem& item, const BrowseLibrary& library) {
  std::vector<std::string> parts;
  // The display title begins with the series name: the rest is the code and the name.
  if (item.type == "Episode") parts.push_back(episodeSubtitle(item, library));
  if (item.productionYear) parts.push_back(std::to_string(*item.productionYear));
  if (item.officialRating) parts.push_back(*item.officialRating);
  if (item.type != "Series")
    if (std::string runningTime = runningTimeText(item); !runningTime.empty()) parts.push_back(std::move(runningTime));
  if (item.communityRating) {
    char score[32];
    std::snprintf(score, sizeof score, "★ %.1f", *item.communityRating);
    parts.push_back(score);
  }
  if (item.genres && !item.genres->empty()) {
    const std::vector<std::string> first(item.genres->begin(), item.genres->begin() + std::min<std::size_t>(3, item.genres->size()));
    parts.push_back(joined(first, ", "));
  }
  return joined(parts, "  ·  ");
}

std::string durationText(double seconds, const std::string& locale) {
  const auto whole = static_cast<std::int64_t>(std::max(0.0, seconds));
  const std::int64_t hours = whole / 3600, minutes = (whole / 60) % 60;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  icu::MeasureFormat format(where, UMEASFMT_WIDTH_SHORT, status);
  std::vector<icu::Measure> measures;
  if (hours > 0) measures.emplace_back(icu::Formattable(static_cast<int32_t>(hours)), icu::MeasureUnit::createHour(status), status);
  if (minutes > 0 || hours == 0)
    measures.emplace_back(icu::Formattable(static_cast<int32_t>(minutes)), icu::MeasureUnit::createMinute(status), status);
  icu::UnicodeString text;
  icu::FieldPosition position;
  format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
  if (U_FAILURE(status)) return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string runningTimeText(const JellyfinItem& item) {
  constexpr std::int64_t ticksPerMinute = 60LL * 10'000'000;
  if (!item.runTimeTicks || *item.runTimeTicks < ticksPerMinute) return {};
  return durationText(static_cast<double>(*item.runTimeTicks) / 10'000'000);
}

std::string clockText(double seconds) {
  const auto s = static_cast<long long>(std::max(0.0, seconds));
  char text[32];
  if (s < 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return text;
}

double resumeSeconds(const JellyfinItem& item) {
  if (!item.userData || !item.userData->playbackPositionTicks) return 0;
  return static_cast<double>(*item.userData->playbackPositionTicks) / 10'000'000;
}

std::vector<AudioRow> audioRows(const JellyfinItem& item) {
  const JellyfinMediaSource* source =
      item.mediaSources && !item.mediaSources->empty() ? &item.mediaSources->front() : nullptr;
  const std::vector<JellyfinMediaStream>* streams =
      source && source->mediaStreams ? &*source->mediaStreams : item.mediaStreams ? &*item.mediaStreams : nullptr;
  std::vector<AudioRow> rows;
  if (!streams) return rows;
  const std::optional<std::int64_t> defaultIndex = source ? source->defaultAudioStreamIndex : std::nullopt;
  for (const auto& stream : *streams) {
    if (stream.type != "Audio") continue;
    std::string label = stream.displayTitle.value_or(stream.language.value_or(""));
    if (!stream.displayTitle && !stream.language) label = "Track " + std::to_string(stream.index.value_or(0));
    rows.push_back({std::move(label), stream.index == defaultIndex});
  }
  return rows;
}

std::vector<JellyfinPerson> castOf(const JellyfinItem& item) {
  std::vector<JellyfinPerson> cast;
  if (!item.people) return cast;
  for (const auto& person : *item.people)
    if (person.type == "Actor" && cast.size() < 20) cast.push_back(person);
  return cast;
}

namespace {

// The first extended grapheme cluster of a UTF-8 word.
std::string firstCharacter(std::string_view word) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), int32_t(word.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::string out;
  if (U_FAILURE(status)) return std::string(word.substr(0, 1));
  clusters->setText(text);
  const int32_t end = clusters->following(0);
  text.tempSubString(0, end == icu::BreakIterator::DONE ? text.length() : end).toUTF8String(out);
  return out;
}

}  // namespace

std::string initials(std::string_view name) {
  std::string out;
  int taken = 0;
  std::size_t at = 0;
  while (taken < 2 && at < name.size()) {
    const std::size_t end = std::min(name.find(' ', at), name.size());
    if (end > at) {
      out += firstCharacter(name.substr(at, end - at));
      ++taken;
    }
    at = end + 1;
  }
  return out;
}

}  // namespace tamsel::player::browse
