#pragma once
// The window's continue-watching cards: the home page's started titles get ContinueWatchingTiles'
// card in place of the server's artwork, and the frame on screen when playback of a server title
// stops is saved, so the next card shows where the viewer left off. Main thread.
#include <memory>

#include "player/browse/continue_watching_tiles.h"
#include "player/library/media_library.h"
#include "player/root/media_screen.h"

namespace tamsel::app::player_window {

// Connects the library's stopped frame to the tiles and gives the screen's card source.
decltype(player::root::MediaScreenEnvironment::continueWatching) connectContinueWatching(
    player::MediaLibrary& library, std::shared_ptr<player::browse::ContinueWatchingTiles> tiles);

}  // namespace tamsel::app::player_window
