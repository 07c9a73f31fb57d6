#pragma once
// Continue-watching cards: a frame of a started title at its resume point filling a wide card,
// darkened towards the bottom, with the title's logo (or its name in bold white) at the lower left.
//
// ContinueWatchingTiles renders them and keeps them under its root (by default the user's cache
// folder's "continuewatching"): "frames/<id>.jpg" the frame where playback last stopped (bars
// trimmed), "cards/<id>-<whole seconds>.jpg" the card of each resume position, JPEG at 0.85, written
// atomically, never pruned. An id is used in a file name only when it is a plain name (ASCII letters,
// digits, "-" and "_"): any other id gets its card rendered but never cached, so nothing is written
// outside the root. Saving a stopped frame deletes that item's cards only: names exactly "<id>-",
// decimal digits, ".jpg" (another item whose id begins with "<id>-" keeps its cards).
//
// A card is read from disk when it exists; else rendered from the stopped frame; else decoded from
// the title's stream at the resume point (the keyframe still reader at 640, at most two decodes at a
// time through DecodeGate, on the shared pool). Every failure answers nothing and leaves the cache.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <QImage>
#include <QSize>

#include "platform/async/async.h"
#include "platform/async/continuation.h"
#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/os/clock.h"
#include "player/client/artwork_cache.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player::browse {

// At most `limit` holders at a time; the others wait first-in first-out. Waiting is not cut short by
// cancellation: a cancelled caller gets its slot, then gives it back. Safe from any thread.
class DecodeGate {
 public:
  explicit DecodeGate(int limit = 2) : limit_(limit) {}
  platform::async::Async<void> acquire();
  void release();
  int active() const;
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;  // guards active_ and waiters_; never held while a waiter resumes
  const int limit_;
  int active_ = 0;
  std::deque<platform::async::CheckedContinuation<void>> waiters_;
};

namespace ContinueWatchingArt {
// The image with black bars trimmed, found on a 160-pixel-wide probe (or the same image).
QImage withoutBars(const QImage& image);
// The card at `size`: none for a size that is not positive.
std::optional<QImage> renderCard(const QImage& frame, const std::optional<QImage>& logo,
                                 const std::optional<std::string>& title, QSize size);
std::optional<QByteArray> jpeg(const QImage& image, double quality);
std::optional<QImage> load(const std::filesystem::path& file);
std::optional<QImage> decode(const QByteArray& data);
}  // namespace ContinueWatchingArt

class ContinueWatchingTiles {
 public:
  using Upscale = std::function<std::optional<QImage>(const QImage& image, int width)>;  // thread-safe
  struct Services {
    platform::HttpClient* http = nullptr;  // the title's stream
    platform::Clock* clock = nullptr;
    ArtworkCache* artwork = nullptr;  // logos; none: cards without a logo
  };

  ContinueWatchingTiles(std::optional<std::filesystem::path> root, QSizeF cardSize, Upscale upscale, Services services);

  const std::filesystem::path& root() const { return root_; }
  // Whether an id may name a file: ASCII letters, digits, "-" and "_" only, not empty.
  static bool plainName(const std::string& id);
  std::optional<std::filesystem::path> cardFile(const JellyfinItem& item) const;
  std::optional<std::filesystem::path> frameFile(const std::string& id) const;

  // The card of a started title, or nothing; a cancelled caller gets nothing.
  platform::async::Async<std::optional<QImage>> card(JellyfinItem item, JellyfinSessionCalls session);
  // The frame shown when playback of `item` stopped; saved in the background. The returned task
  // ends when the frame is written and the item's cards deleted (tests await it; callers need not).
  platform::async::Task<void> saveStopped(JellyfinItem item, QImage frame);

  DecodeGate& gate() { return gate_; }

 private:
  platform::async::Async<std::optional<QImage>> decodeFrame(JellyfinItem item, JellyfinSessionCalls session,
                                                            std::int64_t seconds);
  platform::async::Async<std::optional<QImage>> logo(JellyfinItem item, JellyfinSessionCalls session);

  std::filesystem::path root_;
  QSize cardSize_;
  Upscale upscale_;
  Services services_;
  DecodeGate gate_;
};

}  // namespace tamsel::player::browse
