// A stream URL as the media server hands it out, made into the statistics' location and delivery.
// Contract: any bytes give a location without any token-named query item and one of the two
// deliveries, never a fault. Seeds: direct-play and transcoding URLs with tokens under their names.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/stats/player_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto place = PlayerStats::httpPlace(url);
  TAMSEL_CHECK(place.delivery == "HTTP stream" || place.delivery == "direct play (static file)", "an unknown delivery");
  TAMSEL_CHECK(place.location.size() <= url.size() + 1, "a location longer than its URL");
  const auto mark = place.location.find('?');
  if (mark != std::string::npos) {
    std::string_view query = std::string_view(place.location).substr(mark + 1);
    while (!query.empty()) {
      const auto amp = query.find('&');
      std::string name(query.substr(0, std::min(query.find('='), amp)));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      TAMSEL_CHECK(name != "api_key" && name != "apikey" && !name.ends_with("token"), "a token left in the location");
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return 0;
}
