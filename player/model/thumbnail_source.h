#pragma once
// Scrub-preview pictures of the playing title. The model holds one source at a time and stops it
// whenever it drops or replaces it; the local source over the title's own frames lives with the
// views, so the model makes it through a factory the host gives it.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/async.h"
#include "player/media/byte_source.h"

namespace tamsel::player {

// A picture without Qt: 8-bit RGBA rows, top to bottom; the views turn it into a QImage.
struct ThumbnailImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4
  bool operator==(const ThumbnailImage&) const = default;
};

class ThumbnailSource {
 public:
  using Playhead = std::function<double()>;  // callable from any thread
  virtual ~ThumbnailSource() = default;
  // Seconds between two pictures of the source.
  virtual double interval() const = 0;
  // The picture for `seconds`, made when needed; none when there is none.
  virtual platform::async::Async<std::optional<ThumbnailImage>> thumbnail(double seconds) = 0;
  // The nearest picture already at hand.
  virtual std::optional<ThumbnailImage> nearest(double seconds) const = 0;
  // Starts preparing pictures for a title of `duration` seconds, near `playhead` first.
  virtual void prefetch(double duration, Playhead playhead) = 0;
  // Stops all work.
  virtual void stop() = 0;
};

// The index of the picture for `seconds` of a source with a picture every `interval` seconds:
// max(seconds, 0) / interval, rounded down (0 for a time that is not a number); an interval that is
// not a positive number counts whole seconds, and indices stop at 2^52, far past any title.
// Inline: the trickplay fuzz target builds its arithmetic without the model's library.
inline std::int64_t stillIndex(double seconds, double interval) {
  if (!(seconds > 0)) return 0;  // negative, zero and not a number
  const double quotient = std::floor(std::isfinite(interval) && interval > 0 ? seconds / interval : seconds);
  constexpr double far = double(std::int64_t{1} << 52);
  return quotient >= far ? std::int64_t{1} << 52 : std::int64_t(quotient);
}

// The local thumbnails of a video stream of a source (the host passes the views' maker).
using ThumbnailSourceFactory =
    std::function<std::shared_ptr<ThumbnailSource>(std::shared_ptr<ByteSource> source, int videoStream)>;

}  // namespace tamsel::player
