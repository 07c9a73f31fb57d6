// An origin's fMP4 initialisation segment and first media segment, as the caption road's zero-anchor
// check reads them from a media server: the input is a 4-byte big-endian length of the init
// section, the init section, then the media segment. Contract: any bytes give evidence or one
// failure kind, never a fault or a hang; evidence names 1 or 2 tracks by ascending id, each with
// samples and presentation origin 0. Seeds: ffmpeg's fMP4 HLS of a short test picture (-bf 0), and
// the same with the 10 s output offset.
#include <cstdint>
#include <span>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/cast/cast_captions_zero_anchor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::player::AirPlayCaptionZeroAnchor;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size < 4) return 0;
  const std::size_t initSize = std::size_t{data[0]} << 24 | std::size_t{data[1]} << 16 | std::size_t{data[2]} << 8 | data[3];
  const std::span<const std::uint8_t> rest(data + 4, size - 4);
  if (initSize > rest.size()) return 0;
  const auto evidence = AirPlayCaptionZeroAnchor::validate(rest.first(initSize), rest.subspan(initSize));
  if (!evidence) {
    TAMSEL_CHECK(!AirPlayCaptionZeroAnchor::caseName(evidence.error()).empty(), "a failure without a name");
    return 0;
  }
  TAMSEL_CHECK(evidence->tracks.size() == 1 || evidence->tracks.size() == 2, "evidence of 1 or 2 tracks");
  for (std::size_t i = 0; i < evidence->tracks.size(); ++i) {
    const auto& track = evidence->tracks[i];
    TAMSEL_CHECK(track.firstPresentationTicks == 0 && track.sampleCount > 0 && track.timescale > 0, "odd evidence");
    if (i > 0) TAMSEL_CHECK(evidence->tracks[i - 1].id < track.id, "tracks out of order");
  }
  return 0;
}
