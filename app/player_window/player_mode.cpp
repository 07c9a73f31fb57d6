#include "app/player_window/player_mode.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <mutex>

#include <QApplication>

#include "app/settings/views/pages/engine_configuration.h"
#include "app/player_window/caption_download_watch.h"
#include "app/player_window/continue_watching.h"
#include "app/player_window/media_window.h"
#include "app/player_window/model_settings_offer.h"
#include "app/settings/machine_translation.h"
#include "app/settings/model_download_note.h"
#include "app/state/model_status.h"
#include "app/settings/views/machine_translation_notice.h"
#include "common/app_group_defaults.h"
#include "common/keychain/program_keys.h"
#include "common/tamsel_identity.h"
#include "engine/offline/offline_asr.h"
#include "engine/streaming/model_gate.h"
#include "platform/async/main_actor.h"
#include "platform/audio_device/pulse_connection.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/audio_output/pulse_audio_output.h"
#include "platform/cast/routed_cast_player.h"
#include "platform/cast/simulated_receiver.h"
#include "platform/cloud_kv/cloud_kv_factory.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/keychain/keychain.h"
#include "platform/os/installation_layout.h"
#include "platform/os/logger.h"
#include "platform/os/user_folders.h"
#include "platform/session/media_player_mpris.h"
#include "platform/session/session_bus.h"
#include "platform/ui/ui_application.h"
#include "player/screen/thumbnails/jellyfin_trickplay.h"
#include "player/screen/thumbnails/local_thumbnails.h"
#include "player/captions/local_caption_provider.h"
#include "player/brand/brand.h"
#include "player/chrome/player_localization.h"
#include "player/client/artwork_cache.h"
#include "player/client/geo_database.h"
#include "player/client/jellyfin_accounts.h"
#include "player/library/media_player_bridge.h"
#include "player/library/now_playing_bridge.h"
#include "player/model/local_engine_factory.h"
#include "player/playback/program_renderers.h"
#include "player/root/search_overlay.h"
#include "player/screen/cast_controls.h"
#include "player/screen/player_screen.h"
#include "player/session/local_playback_resume.h"
#include "player/session/playback_memory.h"
#include "player/session/player_cloud_store.h"
#include "player/session/player_preferences.h"
#include "player/session/track_languages.h"
#include "player/stats/player_stats.h"
#include "player/stats/stats_overlay_state.h"

namespace tamsel::app::player_window {

namespace async = platform::async;
using namespace tamsel::player;

std::optional<std::expected<PlayerArguments, std::string>> parsePlayerArguments(std::span<const std::string> arguments) {
  if (arguments.size() < 2 || arguments[1] != "player") return std::nullopt;
  PlayerArguments parsed;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    if (arguments[i] == "--server" && i + 1 < arguments.size() && !arguments[i + 1].empty()) {
      parsed.server = arguments[++i];
    } else if (arguments[i] == "--server") {
      return std::unexpected(std::string("--server needs an address"));
    } else {
      return std::unexpected("unknown argument: " + arguments[i]);
    }
  }
  return parsed;
}

namespace {

constexpr double since2001 = 978'307'200;  // the Unix time of 2001-01-01, the outbox's epoch
double secondsSince2001() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - since2001;
}
constexpr const char* statsLevelKey = "player.stats.level";  // where the statistics overlay's level is kept
constexpr auto rendererSearchInterval = std::chrono::seconds(30);  // how often the network is searched for renderers

// What the desktop's media controls show when there is no session bus: nothing.
class NoNowPlaying final : public NowPlayingBridge {
 public:
  void begin(std::string, std::optional<std::string>, std::optional<std::string>) override {}
  void end() override {}
};

// The engines paint through the player screen shown now; none is shown between titles. Frames come
// from the renderers' threads, the screen changes on the main thread.
class FrameForwarding {
 public:
  void attach(QueuedVideoRenderer::FrameSink sink) {
    const std::lock_guard hold(lock_);
    sink_ = std::move(sink);
  }
  QueuedVideoRenderer::FrameSink sink() {
    return [this](const VideoFrame& frame) {
      const std::lock_guard hold(lock_);
      if (sink_) sink_(frame);
    };
  }

 private:
  std::mutex lock_;
  QueuedVideoRenderer::FrameSink sink_;
};

// The captions' recogniser: the speech pack the resident program uses, loaded on the pool. Without
// one the notice says so and offers the way to a model, unless Tamsel is downloading one: then the
// notice shows that download's progress (`downloading`: CaptionDownloadWatch's flag).
async::Async<LocalCaptionProvider::LoadResult> loadSpeechPack(std::shared_ptr<const std::atomic<bool>> downloading) {
  co_await async::Hop(async::Executor::pool());
  const auto pack = settings_pages::EngineConfiguration::packURL(common::appGroupDefaults().get());
  if (!pack) {
    if (downloading->load()) co_return std::unexpected(CaptionUnavailable{std::string(RuntimeModelState::missingText)});
    co_return std::unexpected(CaptionUnavailable{
        std::string(RuntimeModelState::missingText),
        modelSettingsOffer(platform::programFile(),
                           [](const std::string& line) { platform::Logger("org.tamsel.player", "captions").error(line); })});
  }
  auto asr = engine::OfflineASR::load(*pack, "timing-head.safetensors");
  if (!asr) co_return std::unexpected(CaptionUnavailable{engine::description(asr.error())});
  co_return *asr;
}

std::string deviceName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "Linux";
  return name.data();
}

// Everything the window works over, built in dependency order and taken down in reverse.
struct PlayerHost {
  async::MainActor& main = async::MainActor::shared();
  platform::ui::UiApplication ui{main};
  platform::Clock& clock = platform::Clock::continuous();
  std::shared_ptr<platform::UserDefaults> defaults;
  platform::keychain::Keychain* keychain = nullptr;  // the process keychain (common::processKeychain)
  platform::HttpClient http{clock};
  std::unique_ptr<JellyfinAccounts> accounts;
  std::unique_ptr<platform::AudioOutput> output;
  FrameForwarding frames;
  std::unique_ptr<LocalEngineFactory> engines;
  // The system player of the AirPlay hand-off: the title plays here, showing nothing, until a UPnP
  // renderer found on the network is chosen in the AirPlay sheet's picker.
  std::unique_ptr<platform::cast::SimulatedReceiver> castHere;
  std::unique_ptr<platform::cast::RoutedCastPlayer> cast;
  std::optional<async::Task<>> rendererSearch;
  std::shared_ptr<std::atomic<bool>> residentDownloading = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LocalCaptionProvider> captions;
  std::shared_ptr<platform::CloudKeyValueStore> cloud;
  std::shared_ptr<PlayerCloudStore> store;
  std::shared_ptr<PlaybackMemory> memory;
  std::shared_ptr<PlayerPreferences> preferences;
  std::unique_ptr<LocalPlaybackResume> resume;
  // The original-language lookup the audio and subtitles panel's TMDB chip allows; none without a
  // data folder.
  std::unique_ptr<TMDB> tmdb;
  std::shared_ptr<PlayerModel> model;
  std::unique_ptr<CaptionDownloadWatch> downloadWatch;
  std::shared_ptr<platform::session::SessionBus> bus;
  std::shared_ptr<platform::session::MediaPlayer> desktop;
  std::shared_ptr<MediaLibrary> library;
  decltype(root::MediaScreenEnvironment::continueWatching) continueWatching;
  std::unique_ptr<PlayerStats> stats;
  std::unique_ptr<StatsOverlayState> statsState;
  MachineTranslation translation = MachineTranslation::forProgram();
  std::unique_ptr<MediaWindow> window;

  std::optional<std::string> build();
  void buildModel();
  void buildLibrary();
  root::MediaScreenEnvironment screenEnvironment();
  int run(const PlayerArguments& arguments);
};

std::optional<std::string> PlayerHost::build() {
  platform::ui::UiApplication::ensureQt();
  brand::brandApplication();
  registerPlayerBundle(translation);
  auto opened = platform::UserDefaults::open(common::TamselIdentity::appBundleID(), clock);
  if (!opened) return std::string("the settings could not be opened");
  defaults = *opened;
  keychain = common::processKeychain("PLAYER");
  if (!keychain) return std::string("no private state folder for the sign-ins");
  accounts = std::make_unique<JellyfinAccounts>(*keychain, JellyfinURLSession{&http, {}, {}},
                                                JellyfinAccounts::Options{.device = deviceName(), .version = "1.0"});
  buildModel();
  buildLibrary();
  return std::nullopt;
}

void PlayerHost::buildModel() {
  if (auto pulse = platform::PulseConnection::connect(platform::PulseServer::fromEnvironment(), clock, std::chrono::seconds(2),
                                                      "Tamsel Player"))
    output = std::make_unique<platform::PulseAudioOutput>(*pulse);
  else
    output = std::make_unique<platform::NullAudioOutput>();
  engines = std::make_unique<LocalEngineFactory>([this] { return makeRenderers(*output, clock, frames.sink(), main.queue()); });
  captions = std::make_shared<LocalCaptionProvider>("This Computer", nullptr, nullptr,
                                                    [downloading = residentDownloading] { return loadSpeechPack(downloading); },
                                                    StreamingSettings(defaults, LaunchOverrides::shared()),
                                                    engine::ModelGate::shared(), clock);
  // The resident program's store: the titles' choices and the language settings follow the user.
  cloud = platform::makeCloudKeyValueStore(common::TamselIdentity::supportFolderName(), defaults,
                                           platform::Clock::monotonic());
  store = PlayerCloudStore::make(defaults, [cloud = cloud] { return cloud; },
                                 [] { return std::chrono::system_clock::now(); });
  memory = std::make_shared<PlaybackMemory>(store);
  preferences = std::make_shared<PlayerPreferences>(store, preferredLanguagesOfEnvironment);
  resume = std::make_unique<LocalPlaybackResume>(defaults);
  if (const auto data = platform::userDataFolder())
    tmdb = std::make_unique<TMDB>(*data / common::TamselIdentity::supportFolderName(), std::string(TMDB::defaultBaseURL),
                                  http, *preferences, [] { return secondsSince2001(); });
  castHere = std::make_unique<platform::cast::SimulatedReceiver>(clock);
  cast = std::make_unique<platform::cast::RoutedCastPlayer>(*castHere, http, main, clock);
  // TAMSEL_RENDERER_SEARCH=off keeps the program off the network (the desktop lane's runs).
  const char* search = std::getenv("TAMSEL_RENDERER_SEARCH");
  if (!search || std::string_view(search) != "off") {
    rendererSearch = async::spawn(main.executor(), platform::cast::offerFoundRenderers(*cast, http, clock, {},
                                                                                       rendererSearchInterval));
  }
  const std::string& flavour = common::TamselIdentity::flavor();
  model = PlayerModel::make(captions, PlayerModel::Environment{
      .mainActor = &main,
      .clock = &clock,
      .defaults = defaults,
      .engines = engines.get(),
      .thumbnails = screen::localThumbnailsFactory(clock),
      .trackLanguages = nullptr,
      .captionSessions = CaptionSession::Environment::standard(defaults),
      .overrides = &LaunchOverrides::shared(),
      .flavour = flavour.empty() ? std::nullopt : std::optional<std::string>(flavour),
      .systemLanguages = preferredLanguagesOfEnvironment,
      .castPlayer = cast.get(),
  });
  if (auto note = ModelDownloadNote::defaultPath()) {
    downloadWatch = std::make_unique<CaptionDownloadWatch>(
        CaptionDownloadWatch::Services{
            .main = main.executor(), .clock = clock, .note = *note, .model = model, .underWay = residentDownloading});
  }
}

void PlayerHost::buildLibrary() {
  bus = platform::session::SessionBus::connectToSession(clock, std::chrono::seconds(2));
  if (bus)
    if (auto mpris = platform::session::MediaPlayerMpris::serve(bus, clock)) desktop = std::move(*mpris);
  MediaLibrary::Environment environment{
      .mainActor = &main,
      .clock = &clock,
      .now = secondsSince2001,
      .outboxFile = MediaLibrary::defaultOutboxFile(),
      .overrides = &LaunchOverrides::shared(),
      .urlSession = JellyfinURLSession{&http, {}, {}},
      .reportSession = JellyfinURLSession{&http, {}, {}},
      .cache = &JellyfinCache::shared(),
      .memory = memory,
      .preferences = preferences,
      .trackLanguages = nullptr,
      .tmdb = tmdb.get(),
      .resume = resume.get(),
      .nowPlayingBridge = [this](std::shared_ptr<PlayerModel> player) -> std::shared_ptr<NowPlayingBridge> {
        if (!desktop) return std::make_shared<NoNowPlaying>();
        return MediaPlayerBridge::make(std::move(player), {.mainActor = &main, .clock = &clock, .desktop = desktop, .http = &http});
      },
      .trickplay = screen::jellyfinTrickplayFactory(),
  };
  library = MediaLibrary::make(*accounts, model, std::move(environment));
  // Cards under the user's cache folder, at the home page's still size (16:9); decoded frames kept as decoded.
  continueWatching = connectContinueWatching(
      *library, std::make_shared<browse::ContinueWatchingTiles>(
                    std::nullopt, QSizeF(640, 360), browse::ContinueWatchingTiles::Upscale{},
                    browse::ContinueWatchingTiles::Services{
                        .http = &http, .clock = &clock, .artwork = &ArtworkCache::installImageCache()}));
  stats = std::make_unique<PlayerStats>(*library, PlayerStats::Environment{
      .main = &main,
      .clock = &clock,
      .placeOf = [](std::string_view address) { return GeoDatabase::shared().place(address); },
      .audioOutput = output.get(),
  });
  stats->startLoggingFromEnvironment();
  statsState = std::make_unique<StatsOverlayState>(*defaults, statsLevelKey);
}

root::MediaScreenEnvironment PlayerHost::screenEnvironment() {
  const URLOpener opener = desktopURLOpener();
  return root::MediaScreenEnvironment{
      .main = main,
      .clock = clock,
      .probeClock = clock,
      .cache = JellyfinCache::shared(),
      .events = JellyfinCacheEvents::shared(),
      .artwork = [](const JellyfinSession& session) {
        return browse::artworkFromCache(ArtworkCache::installImageCache(), session.client);
      },
      .tileImages = [this](const JellyfinSession& session) { return root::artworkImages(main, session.client); },
      .continueWatching = continueWatching,
      .copyToPasteboard = {},
      .openURL = {},
      .translationBanner = [this, opener](const std::string& app) -> QWidget* {
        return new MachineTranslationBanner(translation, app, *defaults, opener);
      },
      .translationNotice = [this, opener](const std::string& app) -> QWidget* {
        return new MachineTranslationNotice(translation, app, opener);
      },
      .preparePlayer = [this](screen::PlayerScreen& screen) {
        frames.attach(screen.frameSink());
        QObject::connect(&screen, &QObject::destroyed, [this] { frames.attach({}); });
        screen.showStatistics(stats.get(), statsState.get());
        screen.airPlay().setReceivers(&cast->receivers());
      },
  };
}

int PlayerHost::run(const PlayerArguments& arguments) {
  if (const auto failed = build()) {
    std::fprintf(stderr, "Tamsel player: %s\n", failed->c_str());
    return 1;
  }
  window = std::make_unique<MediaWindow>(library, screenEnvironment(), common::TamselIdentity::isCanary());
  // Closing ends playback first, so the server hears the stop, then the loop.
  window->onClosed([this] {
    async::spawn(main.executor(), [this]() -> async::Async<void> {
      co_await library->stopPlayback();
      ui.quit();
    });
  });
  window->show();
  if (arguments.server) window->screen().signInTo(*arguments.server);
  const int status = ui.run();
  if (rendererSearch) rendererSearch->cancel();
  window.reset();
  downloadWatch.reset();
  return status;
}

}  // namespace

void registerPlayerBundle(MachineTranslation& translation) {
  chrome::PlayerLocalization::setHook([&translation](const std::string& bundle) {
    for (const std::filesystem::path& folder : platform::shareFolders()) translation.addBundle(folder / bundle);
  });
  chrome::PlayerLocalization::registerBundle();
  chrome::PlayerLocalization::setHook({});  // the hook holds `translation` only for this call
}

std::optional<int> runPlayerIfRequested(std::span<const std::string> arguments) {
  auto parsed = parsePlayerArguments(arguments);
  if (!parsed) return std::nullopt;
  if (!*parsed) {
    std::fprintf(stderr, "Tamsel player: %s\nusage: Tamsel player [--server URL]\n", parsed->error().c_str());
    return 2;
  }
  PlayerHost host;
  return host.run(**parsed);
}

}  // namespace tamsel::app::player_window
