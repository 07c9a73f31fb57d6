#pragma once
// The audio track decision: which stream of a title the engine opens first and which language is
// the title's original one, from the languages recognised on this machine for its tracks, the
// user's preference and languages, the server user's setting, the series of an episode and TMDB.
// Never fails: every failure inside is absorbed and at most named in the log line's chain.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "player/client/jellyfin_item.h"
#include "player/session/audio_policy.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player {

class PlayerPreferences;
class TMDB;
class TrackLanguages;

struct AudioDecision {
  std::optional<AudioPolicy::Pick> pick;  // none: the engine's own choice
  std::string log;                        // one line that explains the decision
  std::optional<std::string> original;    // normalised; none unless established with confidence
};

// What the decision reads besides its arguments; null pointers give no such evidence.
struct AudioEvidence {
  const PlayerPreferences* preferences;
  const TrackLanguages* trackLanguages;
  const TMDB* tmdb;
};

// `MediaLibrary.decideAudio(_:remembered:item:session:fallback:mediaKey:)`; main actor.
platform::async::Async<AudioDecision> decideAudio(std::vector<AudioCandidate> candidates,
                                                  std::optional<std::string> remembered,
                                                  std::optional<JellyfinItem> item,
                                                  std::optional<JellyfinSessionCalls> session,
                                                  std::optional<int> fallback, std::optional<std::string> mediaKey,
                                                  AudioEvidence evidence);

// The audio candidates of a server item's streams: the source's, else the item's.
std::vector<AudioCandidate> serverAudioCandidates(const JellyfinItem& item,
                                                  const std::optional<JellyfinMediaSource>& source);

}  // namespace tamsel::player
