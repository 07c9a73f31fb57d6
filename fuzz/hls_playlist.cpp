// An HLS master or media playlist as a media server (or anyone answering at its address) may send it
// to the simulated receiver. Contract: any bytes read as lines and attributes without a fault; a
// fragmented playlist has its map, at most maxSegments segments, starts that never go back, and a
// segment for every time.
#include <cmath>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "platform/cast/hls_playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cast = tamsel::platform::cast;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text = tamsel::fuzz::text(data, size);
  const std::string url = "http://10.0.0.7:8096/Videos/item/master.m3u8?api_key=k";
  for (std::string_view line : cast::playlistLines(text)) (void)cast::playlistAttributes(line);
  (void)cast::firstVariant(text, url);
  if (const auto playlist = cast::fragmentedPlaylist(text, url)) {
    TAMSEL_CHECK(!playlist->map.empty() && !playlist->segments.empty(), "a fragmented playlist without its parts");
    TAMSEL_CHECK(playlist->segments.size() <= cast::maxSegments, "more segments than the bound");
    for (std::size_t i = 1; i < playlist->segments.size(); ++i)
      TAMSEL_CHECK(playlist->segments[i].start >= playlist->segments[i - 1].start &&
                       std::isfinite(playlist->segments[i].start),
                   "a segment starts before the one ahead of it");
    TAMSEL_CHECK(playlist->segmentAt(-1) == 0 && playlist->segmentAt(1e300) < playlist->segments.size(),
                 "a time without a segment");
  }
  return 0;
}
