#include "player/library/media_library.h"

#include "common/tamsel_identity.h"
#include "platform/os/user_folders.h"
#include "player/client/artwork_cache.h"
#include "player/client/jellyfin_accounts.h"
#include "player/library/now_playing_bridge.h"
#include "player/model/player_model.h"
#include "player/session/track_languages.h"

namespace tamsel::player {

namespace async = platform::async;

std::filesystem::path MediaLibrary::defaultOutboxFile() {
  const auto folder = platform::userDataFolder();
  const std::filesystem::path base = folder ? *folder : std::filesystem::path();
  const auto& bundle = common::TamselIdentity::appBundleID();
  return base / (bundle.empty() ? std::string("TamselPlayer") : bundle) / "pending-watch-reports.json";
}

std::optional<std::filesystem::path> MediaLibrary::tmdbKeyFile() const {
  if (!environment_.tmdb) return std::nullopt;
  return environment_.tmdb->keyFile();
}

MediaLibrary::MediaLibrary(JellyfinAccounts& accounts, std::shared_ptr<PlayerModel> player, Environment environment)
    : accounts_(accounts), player_(std::move(player)), environment_(std::move(environment)) {}

std::shared_ptr<MediaLibrary> MediaLibrary::make(JellyfinAccounts& accounts, std::shared_ptr<PlayerModel> player,
                                                 Environment environment) {
  std::shared_ptr<MediaLibrary> library(new MediaLibrary(accounts, std::move(player), std::move(environment)));
  if (library->environment_.installImageCache) library->environment_.installImageCache();
  else ArtworkCache::installImageCache();
  library->nowPlayingBridge_ = library->environment_.nowPlayingBridge(library->player_);
  library->replayPendingReports();
  return library;
}

MediaLibrary::~MediaLibrary() {
  if (reporter_) reporter_->cancel();
}

void MediaLibrary::setSearchShown(bool shown) {
  if (shown == searchShown_) return;
  searchShown_ = shown;
  changes_.tell(Field::searchShown);
}

void MediaLibrary::setOpenRequest(std::optional<JellyfinItem> item) {
  if (item == openRequest_) return;  // items compare by id
  openRequest_ = std::move(item);
  changes_.tell(Field::openRequest);
}

void MediaLibrary::setNowPlaying(std::optional<NowPlaying> record) {
  nowPlaying_ = std::move(record);
  changes_.tell(Field::nowPlaying);
}

void MediaLibrary::setShowsPlayer(bool shown) {
  if (shown == showsPlayer_) return;
  showsPlayer_ = shown;
  changes_.tell(Field::showsPlayer);
}

void MediaLibrary::setPlayError(std::optional<std::string> error) {
  if (error == playError_) return;
  playError_ = std::move(error);
  changes_.tell(Field::playError);
}

void MediaLibrary::setQuality(Quality quality) {
  if (quality == quality_) return;
  quality_ = quality;
  changes_.tell(Field::quality);
}

void MediaLibrary::setReportingOwner(std::optional<platform::Uuid> owner) {
  if (owner == reportingOwner_) return;
  reportingOwner_ = owner;
  changes_.tell(Field::reportingOwner);
}

void MediaLibrary::setReportingPlaying(std::optional<NowPlaying> record) {
  reportingPlaying_ = std::move(record);
  changes_.tell(Field::reportingPlaying);
}

void MediaLibrary::setReporter(std::optional<async::Task<void>> task) {
  reporter_ = std::move(task);
  changes_.tell(Field::reporter);
}

std::optional<JellyfinClient> MediaLibrary::nowPlayingClient() {
  if (!nowPlaying_) return std::nullopt;
  return nowPlaying_->session.client;
}

const std::vector<JellyfinAccount>& MediaLibrary::signIns() { return accounts_.accounts(); }

std::shared_ptr<ServerBrowser> MediaLibrary::browser(const JellyfinAccount& account) {
  // The server alone is the key: a second sign-in on the same address gets the first one's browser.
  if (const auto found = browsers_.find(account.server); found != browsers_.end()) return found->second;
  replayPendingReports();
  const JellyfinClient client(account.server, accounts_.identity(), environment_.urlSession);
  JellyfinSession session{client, account.userId, account.token};
  auto made = std::make_shared<ServerBrowser>(account, std::move(session), *environment_.cache);
  browsers_.emplace(account.server, made);
  changes_.tell(Field::browsers);
  return made;
}

void MediaLibrary::signOut(const JellyfinAccount& account) {
  browsers_.erase(account.server);
  changes_.tell(Field::browsers);
  accounts_.remove(account);
}

std::string MediaLibrary::title(const JellyfinItem& item) {
  if (item.type == "Episode" && item.seriesName) {
    std::string text = *item.seriesName;
    if (item.parentIndexNumber) {
      std::string code = "S" + std::to_string(*item.parentIndexNumber);
      if (item.indexNumber) code += "E" + std::to_string(*item.indexNumber);
      text += " · " + code;
    }
    if (item.name) text += " · " + *item.name;
    return text;
  }
  return item.name.value_or("");
}

}  // namespace tamsel::player
