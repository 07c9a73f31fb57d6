#pragma once
// What the statistics sampler (player/stats) reads of the media library: its player, the client of
// the title being played from a media server and the stored sign-ins. Here, below the sampler, so
// that MediaLibrary itself is one; tests give a recording one.
#include <optional>
#include <vector>

#include "player/client/jellyfin_account.h"
#include "player/client/jellyfin_client.h"

namespace tamsel::player {

class PlayerModel;

class StatsLibrary {
 public:
  virtual ~StatsLibrary() = default;
  virtual PlayerModel& playerModel() = 0;
  // The session's client of the title played from a media server; none for a local file or nothing.
  virtual std::optional<JellyfinClient> nowPlayingClient() = 0;
  // The stored sign-ins, in the store's order.
  virtual const std::vector<JellyfinAccount>& signIns() = 0;
};

}  // namespace tamsel::player
