#include <algorithm>

#include "platform/cast/cast_player.h"

namespace tamsel::platform::cast {

void CastReceivers::setOffered(std::vector<std::string> receivers) {
  offered_ = std::move(receivers);
  // A receiver that went away is no longer the chosen one.
  if (chosen_ && std::ranges::find(offered_, *chosen_) == offered_.end()) {
    chosen_.reset();
    if (observer_) observer_();
  }
}

bool CastReceivers::choose(const std::string& receiver) {
  const bool offered = std::ranges::find(offered_, receiver) != offered_.end();
  if (offered) {
    chosen_ = receiver;
  } else {
    chosen_.reset();
  }
  if (observer_) observer_();
  return offered;
}

}  // namespace tamsel::platform::cast
