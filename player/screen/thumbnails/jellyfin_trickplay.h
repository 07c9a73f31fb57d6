#pragma once
// JellyfinTrickplay: scrub stills cut from the tile sheets the media server renders for a title
// (its trickplay images), fetched on demand as JPEG over the server's API with the session's token
// and kept in memory for the life of the source (a title has a bounded number of sheets). The
// resolution and the sheet arithmetic are TrickplayLayout's. The item id goes into the sheet's path
// as one percent-encoded segment and the media source id as a query value, so an id from the server
// cannot change the path asked for.
//
// Threads: thumbnail() runs on the shared pool (network and JPEG decoding off the caller's thread);
// nearest() may be called from the main thread: it picks the closest sheet under the mutex and cuts a
// shared copy of that one image outside it. The mutex guards `sheets_` and `stopped_` only and is
// never held across a request. A failed or
// undecodable sheet answers nothing, is logged and is not kept, so the next request fetches it
// again. Two requests for the same sheet at once both fetch it; the later store wins. stop() sets a
// flag: a stopped source fetches no more sheets (thumbnail() answers nothing) and keeps none it was
// fetching; nearest() still answers from the sheets it holds.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QImage>

#include "platform/os/logger.h"
#include "player/model/trickplay_layout.h"
#include "player/client/jellyfin_client.h"
#include "player/library/media_library.h"
#include "player/model/thumbnail_source.h"

namespace tamsel::player::screen {

class JellyfinTrickplay final : public ThumbnailSource, public std::enable_shared_from_this<JellyfinTrickplay> {
 public:
  // `init(session:item:mediaSource:maxWidth:)`: none when the item has no usable trickplay description.
  static std::shared_ptr<JellyfinTrickplay> make(JellyfinSession session, const JellyfinItem& item,
                                                 std::optional<std::string> mediaSource, std::int64_t maxWidth);

  double interval() const override { return layout_.interval; }
  platform::async::Async<std::optional<ThumbnailImage>> thumbnail(double seconds) override;
  std::optional<ThumbnailImage> nearest(double seconds) const override;
  void prefetch(double, Playhead) override {}  // the server's sheets come when asked for
  void stop() override;

  const TrickplayLayout& layout() const { return layout_; }

 private:
  JellyfinTrickplay(JellyfinSession session, std::string item, std::optional<std::string> mediaSource,
                    TrickplayLayout layout);
  platform::async::Async<std::optional<QImage>> sheet(std::int64_t index);
  std::optional<ThumbnailImage> cut(const QImage& sheet, const SheetCell& cell) const;

  const JellyfinSession session_;
  const std::string item_;
  const std::optional<std::string> mediaSource_;
  const TrickplayLayout layout_;
  const platform::Logger log_{"org.tamsel.player", "thumbnails"};
  mutable std::mutex mutex_;  // guards sheets_ and stopped_
  std::map<std::int64_t, QImage> sheets_;
  bool stopped_ = false;
};

// The library's maker of server scrub stills (MediaLibrary::Environment::trickplay).
MediaLibrary::TrickplayFactory jellyfinTrickplayFactory();

}  // namespace tamsel::player::screen
