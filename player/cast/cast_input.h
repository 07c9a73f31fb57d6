#pragma once
// On Linux: what a cast road hands the player model: the HLS URL a UPnP renderer plays and its cleanup.
// VideoAirPlayInput: what an AirPlay road hands the player model once a title is ready for a
// receiver: the master playlist's URL, the road's optional cleanup and the kind of delivery.
// VideoAirPlayCleanup is the model's holder of that cleanup: it runs at most once, in a detached
// task, however often (and from whichever tasks) the hand-off ends.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/async/async.h"

namespace tamsel::player {

struct VideoAirPlayInput {
  enum class Delivery { direct, serverStreaming, serverCompatibility, localRepackage };
  // Releases what the road holds for this hand-off; safe from any task, reports nothing.
  using Cleanup = std::function<platform::async::Async<void>()>;

  std::string url;
  Cleanup cleanup;
  Delivery delivery = Delivery::serverStreaming;
};

// The play method of the watch report during AirPlay.
std::string_view playMethod(VideoAirPlayInput::Delivery delivery);

class VideoAirPlayCleanup {
 public:
  explicit VideoAirPlayCleanup(VideoAirPlayInput::Cleanup cleanup = {}) : cleanup_(std::move(cleanup)) {}
  // Takes the cleanup out and runs it in a detached task; false when there was none left. The
  // caller does not wait for it.
  bool run();

 private:
  std::mutex mutex_;
  VideoAirPlayInput::Cleanup cleanup_;
};

}  // namespace tamsel::player
