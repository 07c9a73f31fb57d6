#pragma once
// AirPlayCaptionOwnership: the owner of the generated caption renditions of one video AirPlay
// hand-off. The rendition the native player uses is `current`; every rendition handed over stays
// owned until it is stopped. replace() makes a new one current and stops the one before; stop()
// stops them all, once, and every rendition offered later is stopped at once. A new ownership is
// made for every hand-off.
//
// Threads: callable from any task (the model's main actor and the hand-off's detached cleanup);
// the fields are guarded by a lock that is never held across an await, so a stop() may run while a
// replace() waits for the old rendition: that replace() then reports false.
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/async/async.h"
#include "platform/async/task.h"
#include "player/cast/cast_captions_rendition.h"

namespace tamsel::player {

class AirPlayCaptionOwnership {
 public:
  // Whether the ownership still runs (false once stopped; the given rendition is then stopped).
  platform::async::Async<bool> replace(std::shared_ptr<AirPlayGeneratedCaptions> next);
  // Stops every owned rendition; a second call waits for the first one's release.
  platform::async::Async<void> stop();

  std::shared_ptr<AirPlayGeneratedCaptions> current() const;
  std::size_t ownedCount() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AirPlayGeneratedCaptions> current_;
  std::map<const AirPlayGeneratedCaptions*, std::shared_ptr<AirPlayGeneratedCaptions>> owned_;
  bool stopped_ = false;
  std::optional<platform::async::Task<void>> shutdown_;
};

}  // namespace tamsel::player
