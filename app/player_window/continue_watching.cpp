#include "app/player_window/continue_watching.h"

#include <QImage>

#include "player/playback/displayed_still.h"

namespace tamsel::app::player_window {

decltype(player::root::MediaScreenEnvironment::continueWatching) connectContinueWatching(
    player::MediaLibrary& library, std::shared_ptr<player::browse::ContinueWatchingTiles> tiles) {
  library.setOnStoppedFrame([tiles](const player::JellyfinItem& item, const player::Still& still) {
    QImage frame;
    if (!frame.loadFromData(still.png.data(), static_cast<int>(still.png.size()), "PNG")) return;
    tiles->saveStopped(item, std::move(frame));  // runs on the pool; nobody waits for it
  });
  return [tiles](player::JellyfinItem item, player::JellyfinSessionCalls session) {
    return tiles->card(std::move(item), std::move(session));
  };
}

}  // namespace tamsel::app::player_window
