// An origin's master and media playlists as the caption road's manifest loader reads them: the
// first input byte chooses the reader (even: the master's one variant, odd: the media playlist),
// the rest is the playlist. Contract: any bytes give a result or one failure, never a fault or a
// hang; every URL read stays on the base's origin, and a media playlist's durations are positive,
// finite and at most seven days. Seeds: ffmpeg's fMP4 media playlist and a media server's master.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/cast/cast_captions_origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::player::AirPlayCaptionManifest;
  using tamsel::player::URIReference;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size < 1) return 0;
  static const URIReference base = *URIReference::parse("http://origin.example:8096/videos/1/master.m3u8?api_key=k");
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    const auto media = AirPlayCaptionManifest::selectMedia(text, base);
    if (media) TAMSEL_CHECK(media->sameOrigin(base) && media->remote(), "a variant off the origin");
    return 0;
  }
  const auto media = AirPlayCaptionManifest::parseMedia(text, base);
  if (!media) return 0;
  TAMSEL_CHECK(media->initializationURL.sameOrigin(base) && media->firstSegmentURL.sameOrigin(base), "off the origin");
  TAMSEL_CHECK(media->firstSegmentDuration > 0 && media->firstSegmentDuration <= media->duration &&
                   std::isfinite(media->duration) && media->duration <= 604800,
               "odd durations");
  return 0;
}
