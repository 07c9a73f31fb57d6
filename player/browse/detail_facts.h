#pragma once
// The texts the detail header and the detail page show, Qt-free: the banner's title and line of
// facts, the running time (ICU's MeasureFormat, hours and minutes, short width, the user's locale),
// the clock text of a position, the resume position, the audio list and the cast.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/browse/browse_environment.h"
#include "player/client/jellyfin_item.h"

namespace tamsel::player::browse {

// The series name, else the name, else empty: an episode's banner names its series.
std::string headerTitle(const JellyfinItem& item);
// Episode code and name, year, rating, running time (not for a series), "★ %.1f", the first three
// genres; joined with "  ·  ".
std::string headerFacts(const JellyfinItem& item, const BrowseLibrary& library);
// An episode's second line: the display title after its first " · "; empty otherwise.
std::string episodeSubtitle(const JellyfinItem& item, const BrowseLibrary& library);
// `seconds` as hours and minutes in the short width of `locale` (the default locale when empty),
// zero units left out ("1 hr, 30 min" in English).
std::string durationText(double seconds, const std::string& locale = {});
// The item's running time as durationText gives it; empty without runTimeTicks and below a whole
// minute (a server that does not know the length sends 0, and "0 min" tells the user nothing).
std::string runningTimeText(const JellyfinItem& item);
// "%d:%02d" below an hour, "%d:%02d:%02d" from one on; seconds truncated.
std::string clockText(double seconds);
// The resume position in seconds: playbackPositionTicks / 10,000,000, or 0.
double resumeSeconds(const JellyfinItem& item);

// One row of the audio list.
struct AudioRow {
  std::string label;  // displayTitle, else language, else "Track <index>"
  bool isDefault = false;
};
// The audio tracks of the item's first media source (its list even when empty), else the item's own.
std::vector<AudioRow> audioRows(const JellyfinItem& item);
// The item's actors, at most the first 20.
std::vector<JellyfinPerson> castOf(const JellyfinItem& item);
// A person's initials, shown where a portrait is missing or did not load: at most two characters,
// the first of each of the first two space-separated words (U+0020 only; empty pieces skipped;
// case kept).
std::string initials(std::string_view name);

}  // namespace tamsel::player::browse
