#pragma once
// For the session's calls that can fail before they reach the server (a body that does not encode).
#include "platform/async/async.h"
#include "player/client/jellyfin_client.h"

namespace tamsel::player {

// `failure` as a call's finished task.
platform::async::Async<JellyfinResult<void>> failedCall(JellyfinFailure failure);

}  // namespace tamsel::player
