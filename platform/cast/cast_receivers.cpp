#include <algorithm>

#include "platform/cast/cast_player.h"

namespace tamsel::platform::cast {

void CastReceivers::setOffered(std::vector<std::string> receivers) {
  offered_ = std::move(receivers);
  // A receiver that went away is no longer the chosen one.
  if (chosen_ && std::ranges::find(offered_, *chosen_) == offered_.end()) chosen_.reset();
}

bool CastReceivers::choose(const std::string& receiver) {
  if (std::ranges::find(offered_, receiver) == offered_.end()) {
    chosen_.reset();
    return false;
  }
  chosen_ = receiver;
  return true;
}

}  // namespace tamsel::platform::cast
