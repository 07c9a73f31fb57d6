#pragma once
// The rules of handing a server title to an AirPlay receiver as a server-made HLS stream: the
// bit-rate ceiling to ask for, the device profile of each mode, and the acceptance test of the
// address the server hands back (the receiver fetches it without our headers, so it must carry its
// own authorisation, and it must stay on the server's own origin). Pure functions, no state.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "player/client/jellyfin_item.h"
#include "player/client/jellyfin_playback_info.h"

namespace tamsel::player {

enum class JellyfinVideoAirPlayMode {
  native,         // fMP4 HLS: H.264 (8 bit) or HEVC (10 bit), SDR; AAC, AC-3, E-AC-3 up to 6 channels; copy allowed
  compatibility,  // MPEG-TS HLS: H.264 and stereo AAC, re-encoded, at most 20 Mbit/s
};

enum class JellyfinVideoAirPlayError {
  requestFailed,
  invalidResponse,
  invalidURL,
  missingURLAuthorization,
  missingPlaySession,
  cleanupFailed,
};

// What the player shows for the error.
std::string_view errorDescription(JellyfinVideoAirPlayError error);

namespace JellyfinVideoAirPlayPolicy {

// Bits per second: 20,000,000 in compatibility mode; in native mode the source's rate with head-room,
// between 40,000,000 and 160,000,000 (80,000,000 when the rate is unknown).
std::int64_t maxBitrate(const std::optional<JellyfinMediaSource>& source, JellyfinVideoAirPlayMode mode);
JellyfinDeviceProfile profile(std::int64_t maxBitrate, JellyfinVideoAirPlayMode mode);
// The absolute address to hand to the receiver: `transcodingUrl` resolved below `server`'s base path,
// on the server's scheme, host and port, an ".m3u8" path and exactly one non-blank "api_key" (or
// "ApiKey") item; the query stays as the server wrote it.
std::expected<std::string, JellyfinVideoAirPlayError> url(std::string_view transcodingUrl, std::string_view server);

}  // namespace JellyfinVideoAirPlayPolicy

}  // namespace tamsel::player
