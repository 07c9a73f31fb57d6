#pragma once
// The errors that can end a video AirPlay hand-off, and the text the player shows for each. The
// roads (the server's hooks, local repackaging, the native session) report their own error types;
// the model keeps them as they are so that the text is chosen in one place.
#include <optional>
#include <string>
#include <variant>

#include "platform/async/cancellation.h"
#include "player/cast/hls_repackager_failure.h"
#include "player/cast/local_title_cast.h"
#include "player/cast/cast_session.h"
#include "player/session/video_cast_policy.h"

namespace tamsel::player {

// Any other error of a road, by its own description (logged, never shown).
struct OtherVideoCastFailure {
  std::string detail;
};

using VideoCastFailure =
    std::variant<platform::async::CancellationError, VideoAirPlaySession::Failure, LocalAirPlayRepackagerFailure,
                 LocalVideoAirPlay::Failure, JellyfinVideoAirPlayError, OtherVideoCastFailure>;

// What the player shows when the system player fails and the local one takes over, when a session's
// generated captions could not be loaded, and when its source can have none while casting.
inline constexpr const char* videoAirPlayNativeFailedText = "Native video playback failed. Returned to the local player.";
inline constexpr const char* videoAirPlayCaptionsNotLoadedText =
    "Cast captions could not be loaded. Video will continue without them.";
inline constexpr const char* videoAirPlayCaptionsUnavailableText =
    "Captions are unavailable for this source while casting. Video will continue without them.";

// The user's text; none for a cancellation, which shows nothing.
std::optional<std::string> videoAirPlayFailureText(const VideoCastFailure& failure);

}  // namespace tamsel::player
