#pragma once
// NowPlayingBridge: the system's now-playing entry and remote commands over the player model. The
// library begins it when a title opens and ends it when playback stops; the host's bridge (MPRIS)
// lives with the views, tests record the calls.
#include <optional>
#include <string>

namespace tamsel::player {

class NowPlayingBridge {
 public:
  virtual ~NowPlayingBridge() = default;
  // Publishes the title (artwork loaded from the URL) and attaches the remote commands.
  virtual void begin(std::string title, std::optional<std::string> subtitle, std::optional<std::string> artworkURL) = 0;
  // Clears the entry and detaches the commands.
  virtual void end() = 0;
};

}  // namespace tamsel::player
