#pragma once
// When the player offers its two shortcuts near the picture's lower right corner, Qt-free:
// - creditsStart: the first "Outro" segment's start; else, searching the chapters from the last, the
//   first whose lower-cased title holds "credit", "générique", "napisy", "abspann", "outro",
//   "ending" or "end titles" (tried in that order); else none.
// - skippable: the first intro or recap segment with start ≤ t < end − 1 (no skip in its last second).
// - upNextShown: a next title, not dismissed, and the credits reached or the title ended.
#include <optional>
#include <vector>

#include "player/media/stream_info.h"
#include "player/session/jellyfin_search.h"

namespace tamsel::player::browse {

std::optional<double> creditsStart(const std::vector<MediaSegment>& segments, const std::vector<Chapter>& chapters);
std::optional<MediaSegment> skippable(const std::vector<MediaSegment>& segments, double time);

// What the up-next layer reads of the playing title.
struct UpNextInputs {
  double time = 0;
  bool ended = false;
  bool hasUpNext = false;
  std::optional<double> creditsStart{};
};
bool upNextShown(const UpNextInputs& inputs, bool dismissed);

}  // namespace tamsel::player::browse
