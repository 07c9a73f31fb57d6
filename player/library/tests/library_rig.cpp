#include "player/library/tests/library_rig.h"

#include <mutex>

#include "player/library/report_events.h"
#include "player/session/jellyfin_session_calls.h"

namespace tamsel::player::testing {

namespace async = platform::async;
using namespace std::chrono_literals;

namespace {
std::mutex linesLock;
constexpr double epoch = 800'000'000;  // the manual clock's origin as wall time, seconds since 2001
}  // namespace

void LibraryTest::SetUpTestSuite() {
  serverFolder_ = new platform::testing::TempFolder("media-library-server");
  server_ = new MediaServerStandIn({.folder = serverFolder_->path()});
  server_->addToken(token_, fixture::userId);
}

void LibraryTest::TearDownTestSuite() {
  delete server_;
  delete serverFolder_;
}

double LibraryTest::now() const {
  return epoch + std::chrono::duration<double>(rig.clock.now().time_since_epoch()).count();
}

void LibraryTest::SetUp() {
  server_->clearRequests();
  server_->clearFaults();
  accounts = std::make_unique<JellyfinAccounts>(keychain, JellyfinURLSession{&http, {}, {}},
                                                JellyfinAccounts::Options{.device = "Test Desk", .version = "9.9"});
  accounts->add(session(), std::nullopt, std::string(fixture::userName));
  cloud = network.addDevice("A");
  store = PlayerCloudStore::make(rig.defaults, [this] { return cloud; },
                                 [] { return platform::Date{}; });
  memory = std::make_shared<PlaybackMemory>(store);
  preferences = std::make_shared<PlayerPreferences>(store, [] { return std::vector<std::string>{"en-GB"}; });
  resume = std::make_unique<LocalPlaybackResume>(rig.defaults);
  ReportEvents::setSink([this](const std::string& line) {
    const std::lock_guard guard(linesLock);
    reportLines.push_back(line);
  });
}

void LibraryTest::TearDown() {
  dropLibrary();
  ReportEvents::setSink(nullptr);
  async::spawn(async::Executor::pool(), store->prepare()).wait();
}

JellyfinSession LibraryTest::session() const {
  const JellyfinClient client(server_->baseUrl(), JellyfinIdentity{"Tamsel", "Test Desk", "device-0001", "9.9"},
                              JellyfinURLSession{const_cast<platform::HttpClient*>(&http), {}, {}});
  return client.resume(std::string(fixture::userId), token_);
}

void LibraryTest::makeLibrary() {
  dropLibrary();
  bridge = std::make_shared<RecordingBridge>();
  MediaLibrary::Environment environment{
      .mainActor = &rig.actor,
      .clock = &rig.clock,
      .now = [this] { return now(); },
      .outboxFile = folder.path() / "org.tamsel.Tamsel" / "pending-watch-reports.json",
      .overrides = &rig.overrides,
      .urlSession = JellyfinURLSession{&http, {}, {}},
      .reportSession = JellyfinURLSession{&http, {}, {}},
      .cache = &cache,
      .memory = memory,
      .preferences = preferences,
      .trackLanguages = &rig.languages,
      .tmdb = nullptr,
      .resume = resume.get(),
      .nowPlayingBridge = [this](std::shared_ptr<PlayerModel>) { return std::shared_ptr<NowPlayingBridge>(bridge); },
      .installImageCache = [] {},
  };
  library = MediaLibrary::make(*accounts, rig.model, std::move(environment));
}

void LibraryTest::dropLibrary() {
  if (!library) return;
  EXPECT_TRUE(rig.until([&] { return library->pendingWork() == 0 || rig.clock.pendingWakes() > 0; }));
  library.reset();
  rig.settle();
  for (int round = 0; round < 20; ++round) rig.queue.runPending();
}

void LibraryTest::run(std::function<async::Async<void>()> work) { rig.run(std::move(work)); }

void LibraryTest::play(std::string_view id, std::optional<double> from, std::optional<Quality> quality) {
  const auto target = item(id);
  run([this, target, from, quality]() -> async::Async<void> {
    if (quality) co_await library->play(target, session(), from, *quality);
    else co_await library->play(target, session(), from);
  });
}

void LibraryTest::stop() {
  run([this]() -> async::Async<void> { co_await library->stopPlayback(); });
}

void LibraryTest::watch(double seconds) {
  auto& engine = rig.engine();
  engine.report(PlaybackEngineState{.kind = PlaybackEngineState::Kind::playing});
  rig.queue.runPending();
  const int steps = static_cast<int>(std::lround(seconds * 10));
  for (int i = 0; i <= steps; ++i) {
    engine.reportTime(engine.now + (i == 0 ? 0 : 0.1));
    rig.queue.runPending();
    if (i < steps) advance(0.1);
  }
}

void LibraryTest::advance(double seconds) {
  rig.clock.advance(platform::Clock::durationOf(seconds));
  for (int round = 0; round < 5; ++round) rig.queue.runPending();
}

std::vector<RecordedRequest> LibraryTest::requestsOf(std::string_view path, std::size_t count) {
  std::vector<RecordedRequest> found;
  rig.until([&] {
    found.clear();
    for (auto& request : server_->requests())
      if (request.path == path) found.push_back(std::move(request));
    return found.size() >= count;
  });
  return found;
}

JellyfinItem LibraryTest::item(std::string_view id) {
  auto fetched = async::spawn(async::Executor::pool(), JellyfinSessionCalls(session(), cache).item(std::string(id))).wait();
  EXPECT_TRUE(fetched) << id;
  return fetched ? *fetched : JellyfinItem{.id = std::string(id)};
}

}  // namespace tamsel::player::testing
