#pragma once
// What the statistics sampler reads of the media library: its player, the client of the title being
// played from a media server and the stored sign-ins. The media library coordinator is a host of
// this folder's: it fills this in over itself (MediaLibrary's player, nowPlaying's session client and
// accounts), and tests give a recording one.
#include <optional>
#include <vector>

#include "player/client/jellyfin_account.h"
#include "player/client/jellyfin_client.h"
#include "player/model/player_model.h"

namespace tamsel::player {

class StatsLibrary {
 public:
  virtual ~StatsLibrary() = default;
  virtual PlayerModel& player() = 0;
  // The session's client of the title played from a media server; none for a local file or nothing.
  virtual std::optional<JellyfinClient> nowPlayingClient() = 0;
  // The stored sign-ins, in the store's order.
  virtual const std::vector<JellyfinAccount>& accounts() = 0;
};

}  // namespace tamsel::player
