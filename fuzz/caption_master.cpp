// An origin master playlist as the caption road reads it from a media server, rewritten against a
// fixed base URL. Contract: any bytes give the rewritten master or one failure, never a fault or a
// hang; a rewritten master starts with the header and the generated rendition, ends with a line
// feed, stays within 2 MiB, and every URI in it (variant lines, renditions' URI attributes) is an
// absolute URL on the base's origin, the generated rendition's own relative one aside. Seeds: masters
// in the shapes a media server and ffmpeg write (renditions, variants, CR LF, relative and absolute
// URIs).
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/cast/cast_captions_hls.h"
#include "player/cast/uri_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::player::AirPlayCaptionHLS;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view master(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view baseURL = "http://origin.example:8096/videos/1/master.m3u8?api_key=k";
  const auto rewritten = AirPlayCaptionHLS::rewriteMaster(master, baseURL, "und", "Tamsel Captions");
  if (!rewritten) return 0;
  TAMSEL_CHECK(rewritten->starts_with("#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"tamsel-generated\""), "no header");
  TAMSEL_CHECK(rewritten->ends_with("\n") && rewritten->size() <= 2097152, "bad ending or size");
  const auto base = tamsel::player::URIReference::parse(baseURL);
  const auto onOrigin = [&](std::string_view uri) {
    const auto url = tamsel::player::URIReference::parse(uri);
    return url && url->remote() && url->sameOrigin(*base);
  };
  std::vector<std::string_view> uris;
  const std::string_view text(*rewritten);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with('#')) {
      uris.push_back(line);
    } else if (line.starts_with("#EXT-X-MEDIA:")) {
      // Attributes split at commas outside quotes; a URI's value is quoted.
      bool quoted = false;
      std::size_t from = 13;
      for (std::size_t i = from; i <= line.size(); ++i) {
        if (i < line.size() && line[i] == '"') quoted = !quoted;
        if (i < line.size() && (line[i] != ',' || quoted)) continue;
        const std::string_view attribute = line.substr(from, i - from);
        if (attribute.starts_with("URI=\"")) uris.push_back(attribute.substr(5, attribute.size() - 6));
        from = i + 1;
      }
    }
  }
  TAMSEL_CHECK(!uris.empty() && uris.front() == "subtitles.m3u8", "the generated rendition's URI moved");
  for (std::size_t i = 1; i < uris.size(); ++i) TAMSEL_CHECK(onOrigin(uris[i]), "a URI off the origin");
  return 0;
}
