#include "player/client/jellyfin_item.h"

#include "player/client/jellyfin_ticks.h"

namespace tamsel::player {

std::optional<double> JellyfinItem::runtime() const {
  if (!runTimeTicks) return std::nullopt;
  return JellyfinTicks::seconds(*runTimeTicks);
}

}  // namespace tamsel::player
