#include "player/cast/cast_input.h"

#include <utility>

#include "platform/async/task.h"

namespace tamsel::player {

std::string_view playMethod(VideoAirPlayInput::Delivery delivery) {
  return delivery == VideoAirPlayInput::Delivery::localRepackage ? "DirectStream" : "Transcode";
}

bool VideoAirPlayCleanup::run() {
  VideoAirPlayInput::Cleanup cleanup;
  {
    std::lock_guard lock(mutex_);
    cleanup = std::exchange(cleanup_, {});
  }
  if (!cleanup) return false;
  platform::async::detached(std::move(cleanup));
  return true;
}

}  // namespace tamsel::player
