#include "player/library/media_player_bridge.h"

#include <algorithm>
#include <array>

#include "platform/async/sleep.h"
#include "platform/http/http_tasks.h"
#include "player/model/player_model.h"

namespace tamsel::player {

namespace async = platform::async;
using platform::session::NowPlayingInfo;
using platform::session::PlaybackStatus;

namespace {

bool startsWith(const std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool playing(const PlayerModel& player) { return player.state().kind == PlaybackEngineState::Kind::playing; }

}  // namespace

bool looksLikeImage(const std::vector<std::uint8_t>& bytes) {
  return startsWith(bytes, 0, "\x89PNG\r\n\x1a\n") || startsWith(bytes, 0, "\xff\xd8\xff") ||
         startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a") ||
         (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP"));
}

std::shared_ptr<MediaPlayerBridge> MediaPlayerBridge::make(std::shared_ptr<PlayerModel> player, Environment environment) {
  return std::shared_ptr<MediaPlayerBridge>(new MediaPlayerBridge(std::move(player), std::move(environment)));
}

MediaPlayerBridge::MediaPlayerBridge(std::shared_ptr<PlayerModel> player, Environment environment)
    : player_(std::move(player)), environment_(std::move(environment)) {}

// Tasks hold the bridge weakly: once it goes they end at their next step.
MediaPlayerBridge::~MediaPlayerBridge() {
  if (ticker_) ticker_->cancel();
  if (artworkTask_) artworkTask_->cancel();
}

void MediaPlayerBridge::begin(std::string title, std::optional<std::string> subtitle,
                              std::optional<std::string> artworkURL) {
  title_ = std::move(title);
  subtitle_ = std::move(subtitle);
  artwork_.reset();  // the previous title's picture goes at once
  attachCommands();
  publish();
  const auto executor = environment_.mainActor->executor();
  if (artworkTask_) artworkTask_->cancel();
  artworkTask_.reset();
  if (artworkURL && environment_.http)
    artworkTask_ = async::spawn(executor, loadArtwork(weak_from_this(), *environment_.http, std::move(*artworkURL)));
  if (ticker_) ticker_->cancel();
  ticker_ = async::spawn(executor, tick(weak_from_this(), *environment_.clock));
}

void MediaPlayerBridge::end() {
  if (artworkTask_) artworkTask_->cancel();
  if (ticker_) ticker_->cancel();
  environment_.desktop->setCommands({});
  attached_ = false;
  environment_.desktop->clear();
}

bool MediaPlayerBridge::busy() const {
  return loadingArtwork() || (ticker_ && !ticker_->isFinished());
}

void MediaPlayerBridge::attachCommands() {
  if (attached_) return;
  attached_ = true;
  // The handlers run on the bus thread and may outlive the bridge: they hold it weakly and post.
  const auto onMain = [weak = weak_from_this(), executor = environment_.mainActor->executor()](
                          std::function<void(PlayerModel&)> action) {
    executor.post([weak, action = std::move(action)] {
      if (const auto self = weak.lock()) action(*self->player_);
    });
  };
  platform::session::MediaPlayerCommands commands;
  commands.play = [onMain] { onMain([](PlayerModel& player) { if (!playing(player)) player.togglePlay(); }); };
  commands.pause = [onMain] { onMain([](PlayerModel& player) { if (playing(player)) player.togglePlay(); }); };
  commands.togglePlayPause = [onMain] { onMain([](PlayerModel& player) { player.togglePlay(); }); };
  // Always 10 s, whatever offset the desktop sent; the play state stays as it is.
  commands.skip = [onMain](bool forward) {
    onMain([forward](PlayerModel& player) {
      player.seek(player.time() + (forward ? skipSeconds : -skipSeconds), std::nullopt);
    });
  };
  commands.changePosition = [onMain](double seconds) {
    onMain([seconds](PlayerModel& player) { player.seek(seconds, std::nullopt); });
  };
  environment_.desktop->setCommands(std::move(commands));
}

NowPlayingInfo MediaPlayerBridge::info() const {
  const auto& player = *player_;
  NowPlayingInfo info{.title = title_, .artist = subtitle_, .artwork = artwork_, .elapsedSeconds = player.time()};
  if (player.engine()) info.durationSeconds = player.engine()->duration();
  info.rate = playing(player) ? static_cast<double>(player.speed()) : 0.0;
  info.status = playing(player) ? PlaybackStatus::playing : PlaybackStatus::paused;
  return info;
}

void MediaPlayerBridge::publish() { environment_.desktop->publish(info()); }

async::Async<void> MediaPlayerBridge::tick(std::weak_ptr<MediaPlayerBridge> weak, platform::Clock& clock) {
  while (!async::isCancelled()) {
    if (const auto self = weak.lock()) self->publish();
    else co_return;
    co_await async::sleep(platform::Clock::durationOf(refreshSeconds), clock);
  }
}

async::Async<void> MediaPlayerBridge::loadArtwork(std::weak_ptr<MediaPlayerBridge> weak, platform::HttpClient& http,
                                                  std::string url) {
  // The address is the signed-in server's own image; a server on the user's network may speak plain http.
  platform::HttpRequest request{.url = url, .allowPlainHttp = url.starts_with("http://")};
  request.maxBodyBytes = maxArtworkBytes;
  auto answer = co_await platform::fetch(http, std::move(request));
  if (!answer || !looksLikeImage(answer->body) || async::isCancelled()) co_return;
  if (const auto self = weak.lock()) {
    self->artwork_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(answer->body));
    self->publish();
  }
}

}  // namespace tamsel::player
