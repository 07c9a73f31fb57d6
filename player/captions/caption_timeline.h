#pragma once
// CaptionTimeline: the captions generated for one audio track of the playing title. A caption
// session adds every segment the engine produces and marks what it has captioned; the overlay asks
// for the cue at the playhead, the AirPlay caption rendition for the cues of an interval, the
// player model and the statistics for the spoken language and the captioned range.
//
// Look-ahead windows overlap, so the same speech arrives more than once with slightly different
// word times: a word that matches one already held (same text, start within 0.35 s, overlapping
// spans) is dropped, and a cue whose words were all held adds nothing. Units whose speech overlaps
// are shown together as one cue. All times are seconds of media time.
//
// One lock guards everything and is held for each whole operation; nothing is called out under
// it and no other lock is taken inside it, so it is always the innermost lock.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/captions/caption_records.h"
#include "player/media/cast_subtitle_cue.h"
#include "player/media/caption_choice.h"
#include "player/session/track_languages.h"

namespace tamsel::player {

// What the caption views draw.
struct DisplayCue {
  std::string id;  // the ids of the units shown, joined with ":"
  std::vector<std::string> lines;
  // The second block: the source lines under a dual translation, the translated lines under a
  // layered choice; never an empty list.
  std::optional<std::vector<std::string>> original{};
  std::optional<std::vector<std::vector<engine::TimedWord>>> words{};  // per line of `lines`
  std::optional<std::vector<std::vector<engine::TimedWord>>> originalWords{};

  // `lines` and `original` (and their words) exchanged when both have lines; else unchanged.
  DisplayCue swapped() const;
  bool operator==(const DisplayCue&) const = default;
};

// A closed range of media seconds.
struct CoveredRange {
  double lower = 0;
  double upper = 0;
  bool contains(double time) const { return lower <= time && time <= upper; }
  bool operator==(const CoveredRange&) const = default;
};

class CaptionTimeline {
 public:
  // Adds the segment's new speech; a segment that brings no new word is not stored.
  void add(const engine::CaptionedSegment& segment);
  std::int64_t segmentCount() const;

  // Records [lower, upper] as captioned, merging every stored range it overlaps or touches.
  void cover(CoveredRange range);
  // The covered range holding `time` (both bounds inclusive).
  std::optional<CoveredRange> coverage(double time) const;
  // The first covered range that begins after `time`: what is already captioned ahead of it.
  std::optional<CoveredRange> nextCovered(double time) const;
  std::vector<CoveredRange> covered() const;

  // Empty, or the one cue to show at `time` for the choice.
  std::vector<DisplayCue> cues(double time, const CaptionChoice& choice) const;
  // The cues over [from, to), split wherever the displayed text changes (times not clipped to the
  // range). invalidCue for a range that is not finite with 0 ≤ from < to, or a cue AirPlay refuses;
  // resourceLimit past 20000 boundaries or for a text over AirPlay's limit.
  std::expected<std::vector<AirPlaySubtitleCue>, AirPlaySubtitleFailure> airPlayCues(double from, double to,
                                                                                     const CaptionChoice& choice) const;

  // The majority language code of the stored segments (languages outside CaptionLanguage.supported
  // skipped); no minimum of votes: the caller judges.
  std::optional<TrackLanguage> languageVotes() const;
  // The most frequent segment language. Ties go to the language met first, in arrival order.
  std::optional<engine::CaptionLanguage> spokenLanguage() const;

 private:
  struct Unit {
    std::string id;
    engine::Cue cue;  // the source cue, trimmed to its new words when some were held already
    double speechEnd = 0;
    double translationStart = 0;  // the untrimmed cue's span, against which translations are timed
    double translationEnd = 0;
    std::vector<engine::CaptionTrack> translations;
  };
  struct Group {
    std::vector<std::size_t> units;  // indices into units_
    double start = 0;
    double speechEnd = 0;
    double end = 0;
  };

  void rebuildGroups();
  std::vector<DisplayCue> displayCues(double time, const CaptionChoice& choice) const;

  mutable std::mutex lock_;
  std::vector<engine::CaptionedSegment> segments_;
  std::vector<Unit> units_;  // by cue.start, equal starts in arrival order
  std::vector<Group> groups_;
  std::vector<CoveredRange> covered_;  // by lower bound, disjoint, never touching
};

}  // namespace tamsel::player
