#include "player/media/stream_info.h"

#include <cmath>

namespace tamsel::player {

int StreamInfo::displayWidth() const { return static_cast<int>(std::lround(width * sampleAspect)); }

std::string DolbyVisionMetadata::sourceDescription() const {
  if (const auto* bad = std::get_if<Malformed>(&value)) {
    return "source Dolby Vision configuration malformed (" + bad->reason + ")";
  }
  const auto& c = std::get<DolbyVisionConfiguration>(value);
  const auto n = [](unsigned v) { return std::to_string(v); };
  std::string text = "source Dolby Vision P" + n(c.profile) + " L" + n(c.level) + " v" + n(c.versionMajor) + "." +
                     n(c.versionMinor) + " RPU=" + n(c.rpuPresent) + " EL=" + n(c.enhancementLayerPresent) +
                     " BL=" + n(c.baseLayerPresent) + " compat=" + n(c.baseLayerCompatibilityID) +
                     " compression=" + n(c.metadataCompression);
  if (c.versionMajor != 1 || c.versionMinor != 0) text += " (unrecognized version)";
  const unsigned p = c.profile;
  if (p != 5 && p != 7 && p != 8 && p != 9 && p != 10) text += " (unrecognized profile)";
  return text;
}

}  // namespace tamsel::player
