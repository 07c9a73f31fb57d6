#include "player/captions/caption_timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include "engine/captions/cue_builder.h"
#include "platform/os/uuid.h"

namespace tamsel::player {
namespace {

using engine::Cue;
using engine::TimedWord;
using Lines = std::vector<std::vector<TimedWord>>;

constexpr double kNearby = 0.5;           // a held unit this close to a new cue may hold its words
constexpr double kSameWordStart = 0.35;   // starts this close can be one word said once
constexpr double kSameInstant = 0.01;     // starts this close are one word whatever the spans
constexpr double kTinySpan = 0.000001;
constexpr std::size_t kMostBoundaries = 20000;

std::string joinedLines(const std::vector<std::string>& lines, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += separator;
    text += lines[i];
  }
  return text;
}

std::vector<TimedWord> flatten(const Lines& lines) {
  std::vector<TimedWord> words;
  for (const auto& line : lines) words.insert(words.end(), line.begin(), line.end());
  return words;
}

// A cue's words: its own when timed, else its text spread evenly over [start, end].
std::vector<TimedWord> wordsOf(const Cue& cue, double end) {
  if (cue.lineWords) return flatten(*cue.lineWords);
  return engine::CueBuilder::spreadWords(joinedLines(cue.lines, " "), cue.start, end);
}

bool sameWord(const TimedWord& held, const TimedWord& word) {
  if (held.text != word.text) return false;
  const double apart = std::abs(held.start - word.start);
  if (apart > kSameWordStart) return false;
  return apart < kSameInstant || std::max(held.start, word.start) < std::min(held.end, word.end);
}

// A translated cue's word times, unless they are missing, stray more than a second outside the cue
// or collapse onto fewer than half as many 50 ms steps as there are words.
std::optional<Lines> plausibleWords(const Cue& cue) {
  if (!cue.lineWords) return std::nullopt;
  const auto words = flatten(*cue.lineWords);
  if (words.empty()) return std::nullopt;
  std::set<double> steps;
  for (const TimedWord& word : words) {
    if (word.start < cue.start - 1 || word.start > cue.end + 1) return std::nullopt;
    steps.insert(std::round(word.start * 20));
  }
  if (2 * steps.size() >= words.size()) return cue.lineWords;
  return std::nullopt;
}

template <class T>
std::vector<T> concatenated(std::vector<T> into, const std::vector<T>& more) {
  into.insert(into.end(), more.begin(), more.end());
  return into;
}

}  // namespace

DisplayCue DisplayCue::swapped() const {
  if (!original || original->empty() || lines.empty()) return *this;
  DisplayCue cue = *this;
  std::swap(cue.lines, *cue.original);
  std::swap(cue.words, cue.originalWords);
  return cue;
}

void CaptionTimeline::add(const engine::CaptionedSegment& segment) {
  const std::scoped_lock hold(lock_);
  if (segment.sourceCues.empty()) return;
  bool added = false;
  for (const Cue& cue : segment.sourceCues) {
    const std::vector<TimedWord> words = wordsOf(cue, cue.end);
    if (words.empty()) continue;
    std::vector<TimedWord> held;
    for (const Unit& unit : units_)
      if (unit.cue.start <= cue.end + kNearby && unit.cue.end >= cue.start - kNearby) {
        auto more = wordsOf(unit.cue, unit.speechEnd);
        held.insert(held.end(), more.begin(), more.end());
      }
    std::vector<TimedWord> novel;
    for (const TimedWord& word : words) {
      const auto match = std::ranges::find_if(held, [&](const TimedWord& h) { return sameWord(h, word); });
      if (match != held.end())
        held.erase(match);
      else
        novel.push_back(word);
    }
    if (novel.empty()) continue;

    Unit unit;
    unit.id = platform::Uuid::random().uuidString();
    if (novel.size() == words.size()) {
      unit.cue = cue;
    } else {
      unit.cue.start = novel.front().start;
      unit.cue.end = cue.end;
      unit.cue.lines = {engine::CueBuilder::join(novel)};
      if (cue.lineWords) unit.cue.lineWords = Lines{novel};
    }
    unit.speechEnd = std::ranges::max(novel, {}, &TimedWord::end).end;
    unit.translationStart = cue.start;
    unit.translationEnd = cue.end;
    for (const engine::CaptionTrack& track : segment.translations) {
      engine::CaptionTrack kept{track.language, {}, std::nullopt, track.route};
      for (const Cue& translated : track.cues)
        if (translated.start < cue.end && cue.start < translated.end) kept.cues.push_back(translated);
      unit.translations.push_back(std::move(kept));
    }
    units_.push_back(std::move(unit));
    added = true;
  }
  if (!added) return;
  segments_.push_back(segment);
  std::ranges::stable_sort(units_, {}, [](const Unit& unit) { return unit.cue.start; });
  rebuildGroups();
}

void CaptionTimeline::rebuildGroups() {
  groups_.clear();
  for (std::size_t i = 0; i < units_.size(); ++i) {
    const Unit& unit = units_[i];
    if (!groups_.empty() && groups_.back().speechEnd > unit.cue.start) {
      Group& group = groups_.back();
      group.units.push_back(i);
      group.speechEnd = std::max(group.speechEnd, unit.speechEnd);
      group.end = std::max(group.end, unit.cue.end);
    } else {
      groups_.push_back(Group{{i}, unit.cue.start, unit.speechEnd, unit.cue.end});
    }
  }
  for (std::size_t i = 0; i + 1 < groups_.size(); ++i) groups_[i].end = std::min(groups_[i].end, groups_[i + 1].start);
}

std::int64_t CaptionTimeline::segmentCount() const {
  const std::scoped_lock hold(lock_);
  return static_cast<std::int64_t>(segments_.size());
}

void CaptionTimeline::cover(CoveredRange range) {
  const std::scoped_lock hold(lock_);
  std::erase_if(covered_, [&](const CoveredRange& stored) {
    if (stored.lower > range.upper || range.lower > stored.upper) return false;
    range.lower = std::min(range.lower, stored.lower);
    range.upper = std::max(range.upper, stored.upper);
    return true;
  });
  covered_.push_back(range);
  std::ranges::sort(covered_, {}, &CoveredRange::lower);
}

std::optional<CoveredRange> CaptionTimeline::coverage(double time) const {
  const std::scoped_lock hold(lock_);
  const auto found = std::ranges::find_if(covered_, [&](const CoveredRange& range) { return range.contains(time); });
  if (found == covered_.end()) return std::nullopt;
  return *found;
}

std::optional<CoveredRange> CaptionTimeline::nextCovered(double time) const {
  const std::scoped_lock hold(lock_);
  const auto found = std::ranges::find_if(covered_, [&](const CoveredRange& range) { return range.lower > time; });
  if (found == covered_.end()) return std::nullopt;
  return *found;
}

std::vector<CoveredRange> CaptionTimeline::covered() const {
  const std::scoped_lock hold(lock_);
  return covered_;
}

std::vector<DisplayCue> CaptionTimeline::cues(double time, const CaptionChoice& choice) const {
  const std::scoped_lock hold(lock_);
  return displayCues(time, choice);
}

namespace {

// How a unit's display span maps into the span its translations were timed against.
struct UnitTiming {
  double end = 0;      // the unit's display end inside its group
  bool exact = false;  // display and translation spans are the same
};

// The translated cue of `language` at translation time `at`: the one holding it, else the last
// one begun before it, else the first.
const Cue* translatedCue(const std::vector<engine::CaptionTrack>& tracks, const engine::CaptionLanguage& language,
                         double at) {
  const auto track = std::ranges::find_if(tracks, [&](const auto& t) { return t.language.name == language.name; });
  if (track == tracks.end() || track->cues.empty()) return nullptr;
  const auto& cues = track->cues;
  if (const auto holding = std::ranges::find_if(cues, [&](const Cue& c) { return c.start <= at && at < c.end; });
      holding != cues.end())
    return &*holding;
  for (auto it = cues.rbegin(); it != cues.rend(); ++it)
    if (it->start <= at) return &*it;
  return &cues.front();
}

}  // namespace

std::vector<DisplayCue> CaptionTimeline::displayCues(double time, const CaptionChoice& choice) const {
  const auto group = std::ranges::find_if(groups_, [&](const Group& g) { return g.start <= time && time < g.end; });
  if (group == groups_.end()) return {};

  const auto* translation = std::get_if<CaptionChoice::Translation>(&choice.value);
  const engine::CaptionLanguage* layeredLanguage = nullptr;
  if (const auto* layered = std::get_if<CaptionChoice::Layered>(&choice.value))
    if (const auto* secondary = std::get_if<CaptionSecondary::Translation>(&layered->secondary.value))
      layeredLanguage = &secondary->language;

  std::vector<DisplayCue> parts;
  for (const std::size_t index : group->units) {
    const Unit& unit = units_[index];
    const double end = std::min(group->end, unit.cue.end);
    const bool exact = unit.cue.start == unit.translationStart && end == unit.translationEnd;
    double progress = (time - unit.cue.start) / std::max(end - unit.cue.start, kTinySpan);
    if (!(progress > 0)) progress = 0;
    progress = std::min(progress, 1.0);
    double mapped = exact ? time : unit.translationStart + (unit.translationEnd - unit.translationStart) * progress;
    mapped = std::max(std::min(mapped, std::nextafter(unit.translationEnd, -std::numeric_limits<double>::infinity())),
                      unit.translationStart);

    DisplayCue part{unit.id, unit.cue.lines, std::nullopt, unit.cue.lineWords, std::nullopt};
    if (translation) {
      if (const Cue* found = translatedCue(unit.translations, translation->language, mapped)) {
        part.lines = found->lines;
        part.words = exact ? plausibleWords(*found) : std::nullopt;
        if (translation->dual) {
          part.original = unit.cue.lines;
          part.originalWords = unit.cue.lineWords;
        }
      }
    } else if (layeredLanguage) {
      if (const Cue* found = translatedCue(unit.translations, *layeredLanguage, mapped)) {
        part.original = found->lines;
        part.originalWords = exact ? plausibleWords(*found) : std::nullopt;
      }
    }
    parts.push_back(std::move(part));
  }

  DisplayCue merged;
  bool allWords = true;
  bool allOriginalWords = true;
  std::vector<std::string> original;
  Lines words;
  Lines originalWords;
  for (const DisplayCue& part : parts) {
    merged.id += (merged.id.empty() ? "" : ":") + part.id;
    merged.lines = concatenated(std::move(merged.lines), part.lines);
    if (part.original) original = concatenated(std::move(original), *part.original);
    if (part.words) words = concatenated(std::move(words), *part.words);
    else allWords = false;
    if (part.originalWords) originalWords = concatenated(std::move(originalWords), *part.originalWords);
    else allOriginalWords = false;
  }
  if (allWords) merged.words = std::move(words);
  if (allOriginalWords) merged.originalWords = std::move(originalWords);
  if (group->units.size() >= 2) {
    std::vector<TimedWord> all;
    bool allTimed = true;
    for (const std::size_t index : group->units) {
      const Unit& unit = units_[index];
      if (!unit.cue.lineWords) {
        allTimed = false;
        continue;
      }
      auto more = flatten(*unit.cue.lineWords);
      all.insert(all.end(), more.begin(), more.end());
    }
    std::ranges::stable_sort(all, {}, &TimedWord::start);
    if (allTimed && !translation) {
      merged.lines = {engine::CueBuilder::join(all)};
      merged.words = Lines{all};
    } else if (allTimed && translation->dual) {
      original = {engine::CueBuilder::join(all)};
      merged.originalWords = Lines{all};
    }
  }
  if (!original.empty()) merged.original = std::move(original);
  return {std::move(merged)};
}

std::expected<std::vector<AirPlaySubtitleCue>, AirPlaySubtitleFailure> CaptionTimeline::airPlayCues(
    double from, double to, const CaptionChoice& choice) const {
  if (!std::isfinite(from) || !std::isfinite(to) || from < 0 || from >= to)
    return std::unexpected(AirPlaySubtitleFailure::invalidCue);
  const std::scoped_lock hold(lock_);
  std::set<double> boundaries;
  for (const Group& group : groups_) {
    if (!(group.start < to && from < group.end)) continue;
    boundaries.insert(group.start);
    boundaries.insert(group.end);
    for (const std::size_t index : group.units) {
      const Unit& unit = units_[index];
      const double end = std::min(group.end, unit.cue.end);
      const bool exact = unit.cue.start == unit.translationStart && end == unit.translationEnd;
      const double span = std::max(unit.translationEnd - unit.translationStart, kTinySpan);
      const auto place = [&](double time) {
        const double shown =
            exact ? time : unit.cue.start + (end - unit.cue.start) * ((time - unit.translationStart) / span);
        if (std::isfinite(shown) && group.start < shown && shown < group.end) boundaries.insert(shown);
      };
      for (const engine::CaptionTrack& track : unit.translations)
        for (const Cue& cue : track.cues) {
          place(cue.start);
          place(cue.end);
        }
    }
  }
  if (boundaries.size() > kMostBoundaries) return std::unexpected(AirPlaySubtitleFailure::resourceLimit);

  std::vector<AirPlaySubtitleCue> result;
  const std::vector<double> times(boundaries.begin(), boundaries.end());
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    const double lower = times[i];
    const double upper = times[i + 1];
    if (!(lower < to && from < upper)) continue;
    std::string text;
    for (const DisplayCue& cue : displayCues(lower + (upper - lower) * 0.5, choice)) {
      std::vector<std::string> lines = cue.original.value_or(std::vector<std::string>{});
      lines.insert(lines.end(), cue.lines.begin(), cue.lines.end());
      if (!text.empty() && !lines.empty()) text += "\n";
      text += joinedLines(lines, "\n");
    }
    if (text.find_first_not_of(" \t\n\r\v\f") == std::string::npos) continue;
    const bool continues = !result.empty() && result.back().end() == lower && result.back().text() == text;
    auto made = AirPlaySubtitleCue::make(continues ? result.back().start() : lower, upper, std::move(text));
    if (!made) return std::unexpected(made.error());
    if (continues)
      result.back() = std::move(*made);
    else
      result.push_back(std::move(*made));
  }
  return result;
}

namespace {

// The most frequent of the keys, in the order they were first met; ties go to the first met.
template <class Key>
std::optional<std::pair<Key, std::int64_t>> mostFrequent(const std::vector<Key>& keys) {
  std::vector<std::pair<Key, std::int64_t>> counts;
  for (const Key& key : keys) {
    const auto found = std::ranges::find(counts, key, &std::pair<Key, std::int64_t>::first);
    if (found == counts.end())
      counts.emplace_back(key, 1);
    else
      ++found->second;
  }
  std::optional<std::pair<Key, std::int64_t>> best;
  for (const auto& entry : counts)
    if (!best || entry.second > best->second) best = entry;
  return best;
}

}  // namespace

std::optional<TrackLanguage> CaptionTimeline::languageVotes() const {
  const std::scoped_lock hold(lock_);
  std::vector<std::string> codes;
  for (const engine::CaptionedSegment& segment : segments_) {
    if (!segment.source.language) continue;
    const auto& supported = engine::CaptionLanguage::supported;
    const auto entry = std::ranges::find(supported, std::string_view(segment.source.language->name),
                                         &engine::CaptionLanguage::Entry::name);
    if (entry != supported.end()) codes.emplace_back(entry->code);
  }
  const auto best = mostFrequent(codes);
  if (!best) return std::nullopt;
  const auto total = static_cast<std::int64_t>(codes.size());
  return TrackLanguage{best->first, static_cast<double>(best->second) / static_cast<double>(total), total};
}

std::optional<engine::CaptionLanguage> CaptionTimeline::spokenLanguage() const {
  const std::scoped_lock hold(lock_);
  std::vector<std::string> names;
  for (const engine::CaptionedSegment& segment : segments_)
    if (segment.source.language) names.push_back(segment.source.language->name);
  const auto best = mostFrequent(names);
  if (!best) return std::nullopt;
  return engine::CaptionLanguage{best->first};
}

}  // namespace tamsel::player
