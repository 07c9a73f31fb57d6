#pragma once
// MediaPlayerBridge: the library's now-playing entry on the desktop's media controls (MPRIS through
// platform/session's MediaPlayer). `begin` attaches the commands and publishes at once, then every
// 2 s on the injected clock and once more when the artwork has arrived; `end` detaches the commands
// and clears the entry. The desktop's commands arrive on the bus thread and hop to the main actor
// before they touch the player.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/os/clock.h"
#include "platform/session/media_player.h"
#include "player/library/now_playing_bridge.h"

namespace tamsel::player {

class PlayerModel;

class MediaPlayerBridge final : public NowPlayingBridge, public std::enable_shared_from_this<MediaPlayerBridge> {
 public:
  struct Environment {
    platform::async::MainActor* mainActor = nullptr;
    platform::Clock* clock = nullptr;
    std::shared_ptr<platform::session::MediaPlayer> desktop;
    // Downloads the artwork; null: titles show without it.
    platform::HttpClient* http = nullptr;
  };
  static constexpr double skipSeconds = 10;
  static constexpr double refreshSeconds = 2;
  static constexpr std::uint64_t maxArtworkBytes = 16 << 20;

  static std::shared_ptr<MediaPlayerBridge> make(std::shared_ptr<PlayerModel> player, Environment environment);
  ~MediaPlayerBridge() override;

  void begin(std::string title, std::optional<std::string> subtitle, std::optional<std::string> artworkURL) override;
  void end() override;

  // Whether the ticker or the artwork download still runs (hosts and tests wait for it after end()).
  bool busy() const;
  bool loadingArtwork() const { return artworkTask_ && !artworkTask_->isFinished(); }
  // What publish() would send now.
  platform::session::NowPlayingInfo info() const;

 private:
  MediaPlayerBridge(std::shared_ptr<PlayerModel> player, Environment environment);
  void attachCommands();
  void publish();
  static platform::async::Async<void> tick(std::weak_ptr<MediaPlayerBridge> weak, platform::Clock& clock);
  static platform::async::Async<void> loadArtwork(std::weak_ptr<MediaPlayerBridge> weak, platform::HttpClient& http,
                                                  std::string url);

  std::shared_ptr<PlayerModel> player_;
  Environment environment_;
  bool attached_ = false;
  std::optional<platform::async::Task<void>> artworkTask_;
  std::optional<platform::async::Task<void>> ticker_;
  std::string title_;
  std::optional<std::string> subtitle_;
  std::shared_ptr<const std::vector<std::uint8_t>> artwork_;
};

// Whether `bytes` begin as an image the desktop can show (PNG, JPEG, GIF or WebP).
bool looksLikeImage(const std::vector<std::uint8_t>& bytes);

}  // namespace tamsel::player
