// An origin master playlist as the caption road reads it from a media server, rewritten against a
// fixed base URL. Contract: any bytes give the rewritten master or one failure, never a fault or a
// hang; a rewritten master starts with the header and the generated rendition, ends with a line
// feed, stays within 2 MiB and names no host but the base's. Seeds: masters in the shapes a media
// server and ffmpeg write (renditions, variants, CR LF, relative and absolute URIs).
#include <cstdint>
#include <string_view>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/airplay/airplay_caption_hls.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::player::AirPlayCaptionHLS;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view master(reinterpret_cast<const char*>(data), size);
  const auto rewritten = AirPlayCaptionHLS::rewriteMaster(master, "http://origin.example:8096/videos/1/master.m3u8?api_key=k",
                                                          "und", "Tamsel Captions");
  if (!rewritten) return 0;
  TAMSEL_CHECK(rewritten->starts_with("#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"tamsel-generated\""), "no header");
  TAMSEL_CHECK(rewritten->ends_with("\n") && rewritten->size() <= 2097152, "bad ending or size");
  for (std::size_t at = rewritten->find("://"); at != std::string::npos; at = rewritten->find("://", at + 3)) {
    TAMSEL_CHECK(std::string_view(*rewritten).substr(at, 23) == "://origin.example:8096/", "another origin");
  }
  return 0;
}
