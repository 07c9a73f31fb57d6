// Addresses a media server hands back (a transcoding or server AirPlay address) read against the
// server's own base address. The input's first line is the server, the rest the address. Contract:
// any text resolves or gives nothing, never a fault; an accepted AirPlay address lies on the server's
// origin with an ".m3u8" path, and the origin test is symmetric.
#include <string>
#include <string_view>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/session/server_address.h"
#include "player/session/video_cast_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto newline = text.find('\n');
  const auto server = text.substr(0, newline);
  const auto address = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);

  (void)resolvedServerAddress(server, address);
  if (auto accepted = JellyfinVideoAirPlayPolicy::url(address, server)) {
    TAMSEL_CHECK(sameOrigin(*accepted, server), "an accepted address on another origin");
    TAMSEL_CHECK(sameOrigin(server, *accepted), "the origin test is not symmetric");
  }
  return 0;
}
