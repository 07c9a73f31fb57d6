#include <gtest/gtest.h>

#include "app/app/tab_caption_controller.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
using tab_captions::TabConfig;
using tab_captions::TabLane;

// The engine answers "not ready" a given number of times; the keys count their uses.
struct Rig {
  platform::testing::TempFolder folder{"tab-controller"};
  platform::ManualClock clock;
  platform::MainQueue main;
  std::shared_ptr<platform::UserDefaults> standard = *platform::UserDefaults::openIn(folder.path(), "org.tamsel", clock);
  int notReady = 0;
  int asked = 0;
  int refreshed = 0;
  int listed = 0;
  std::unique_ptr<TabCaptionController> controller;

  void make() {
    TabCaptionController::Engine engine;
    engine.prepareCaptions = [this](std::function<void(bool)> done) { done(++asked > notReady); };
    engine.resolveLive = []() -> std::expected<std::shared_ptr<engine::InferenceService>, std::string> {
      return std::unexpected("The MLX Qwen model is not ready");
    };
    engine.loadASR = [](auto done) { done(std::shared_ptr<engine::OfflineASR>()); };
    TabCaptionController::KeyList keys{[this] { ++refreshed; },
                                       [this] {
                                         ++listed;
                                         return std::set<platform::P256PublicKeyBytes>{};
                                       }};
    tab_captions::TabCaptionServer::Configuration base;
    base.port = 0;
    controller = std::make_unique<TabCaptionController>(standard, main, clock, engine, std::nullopt, keys,
                                                        [](auto, auto) {}, base);
  }
  ~Rig() {
    if (controller && controller->server()) controller->server()->stop();
    main.runPending();
  }
};

TEST(TabCaptionController, PollsEveryTwoSecondsUntilTheEngineServesCaptions) {
  Rig rig;
  rig.notReady = 2;
  rig.make();
  rig.controller->start();
  rig.controller->start();  // a start-up is running: nothing more
  rig.main.runPending();
  EXPECT_EQ(rig.asked, 1);
  rig.clock.advance(1900ms);
  rig.main.runPending();
  EXPECT_EQ(rig.asked, 1);
  rig.clock.advance(100ms);
  rig.main.runPending();
  EXPECT_EQ(rig.asked, 2);
  EXPECT_EQ(rig.controller->server(), nullptr);
  rig.clock.advance(2s);
  rig.main.runPending();
  EXPECT_EQ(rig.asked, 3);
  ASSERT_NE(rig.controller->server(), nullptr);
  // No extension trust in this build: the server never listens.
  EXPECT_EQ(rig.controller->server()->state(),
            tab_captions::TabCaptionServer::State::failed(
                "no extension trust configured (TabTrust): the server never runs without the handshake"));
  rig.controller->start();  // the server exists: nothing
  rig.main.runPending();
  EXPECT_EQ(rig.asked, 3);

  // With no open connection the 300 s loop leaves the key list and the server alone.
  EXPECT_EQ(rig.refreshed, 1);  // once, after the start
  for (int k = 0; k < 3; ++k) {
    rig.clock.advance(300s);
    rig.main.runPending();
  }
  EXPECT_EQ(rig.refreshed, 1);
  EXPECT_EQ(rig.listed, 0);
}

TEST(TabCaptionController, StoresRequestedSettingsAndReadsThemAtTheNextStart) {
  const TabConfig requested{"French", std::nullopt, {TabLane::live}};
  {
    Rig rig;
    rig.make();
    rig.controller->start();
    rig.main.runPending();
    auto server = rig.controller->server();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->settings(), server->configuration().initial);
    server->onRequest()(requested);
    EXPECT_EQ(server->settings(), requested);
    // Read back by a later launch of the application.
    auto stored = TabCaptionController::storedSettings(*rig.standard);
    EXPECT_EQ(stored, requested);

    rig.controller.reset();
    rig.make();
    rig.controller->start();
    rig.main.runPending();
    EXPECT_EQ(rig.controller->server()->settings(), requested);
  }
  for (std::string garbage : {"not json", R"({"language":"French"})", R"({"lanes":["sideways"]})"}) {
    Rig rig;
    (void)rig.standard->set(platform::DefaultsData(garbage.begin(), garbage.end()), tabSettingsKey);
    rig.make();
    rig.controller->start();
    rig.main.runPending();
    ASSERT_NE(rig.controller->server(), nullptr) << garbage;
    EXPECT_EQ(rig.controller->server()->settings(), tab_captions::TabCaptionServer::Configuration().initial) << garbage;
  }
}

}  // namespace
}  // namespace tamsel::app
