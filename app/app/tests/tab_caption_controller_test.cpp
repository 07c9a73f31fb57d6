#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app/tab_caption_controller.h"
#include "app/settings/views/pages/extension_trust.h"
#include "platform/base/file.h"
#include "platform/keychain/keychain_file.h"
#include "platform/os/base64.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/eventually.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
using tab_captions::TabConfig;
using tab_captions::TabLane;

constexpr const char* kExtensionID = "abcdefghijklmnopabcdefghijklmnop";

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
  std::optional<tab_captions::TabTrust> trust;
  std::optional<TabCaptionController::KeyList> keys;  // else the counting list
  std::unique_ptr<TabCaptionController> controller;

  void make() {
    TabCaptionController::Engine engine;
    engine.prepareCaptions = [this](std::function<void(bool)> done) { done(++asked > notReady); };
    engine.resolveLive = []() -> std::expected<std::shared_ptr<engine::InferenceService>, std::string> {
      return std::unexpected("The MLX Qwen model is not ready");
    };
    engine.loadASR = [](auto done) { done(std::shared_ptr<engine::OfflineASR>()); };
    TabCaptionController::KeyList counted{[this](std::function<void()> done) {
                                            ++refreshed;
                                            done();
                                          },
                                          [this](std::function<void(std::set<platform::P256PublicKeyBytes>)> done) {
                                            ++listed;
                                            done({});
                                          }};
    tab_captions::TabCaptionServer::Configuration base;
    base.port = 0;
    base.extensionIDs = {kExtensionID};
    controller = std::make_unique<TabCaptionController>(standard, main, clock, engine, trust, keys.value_or(counted),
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

// The application's wiring: the extension trust's device key in the handshake, its list's verdict on
// the extension's key, and its list again when the open connections are re-checked. The extension is
// the independent Python client with a fixed identity.
TEST(TabCaptionController, WithTheExtensionTrustTheServerListensAndJudgesKeysByTheAuthorisedList) {
  Rig rig;
  platform::keychain::FileKeychain keychain(rig.folder.path() / "state");
  common::KeychainStore store(keychain, "org.tamsel.Tamsel");
  const auto keyFolder = rig.folder.path() / "data" / "org.tamsel.Tamsel";
  settings_pages::ExtensionTrust trust({.keychain = store,
                               .folder = keyFolder,
                               .textLog = [](std::string_view) {},
                               .now = [] { return std::chrono::system_clock::now(); },
                               .policy = {.fresh = 0, .minimumInterval = 0, .offlineGrace = 86400}});
  rig.trust = extensionTabTrust(trust);
  rig.keys = extensionKeyList(trust);
  rig.make();
  rig.controller->start();
  rig.main.runPending();
  auto server = rig.controller->server();
  ASSERT_NE(server, nullptr);
  // The listener opens on the socket server's own thread.
  ASSERT_TRUE(platform::testing::eventually([&] {
    rig.main.runPending();
    return server->state().kind != tab_captions::TabCaptionServer::State::Kind::loading;
  }));
  ASSERT_EQ(server->state().kind, tab_captions::TabCaptionServer::State::Kind::listening) << server->state().message;

  const std::string scalar(64, '7');
  const std::vector<std::uint8_t> raw(32, 0x77);
  const auto extensionKey = platform::P256PrivateKey::fromRaw(raw)->publicKey();
  auto authorise = [&](bool on) {
    std::filesystem::create_directories(keyFolder);
    ASSERT_TRUE(platform::writeFileAtomically(keyFolder / settings_pages::ExtensionTrust::sourceFile,
                                              on ? platform::base64Encode(extensionKey) + "\n" : std::string()).has_value());
  };
  auto client = [&](const char* scenario) {
    return std::vector<std::string>{TAMSEL_PYTHON, platform::testing::sourcePath("tab-captions/tests/tab_extension.py"),
                                    "ws://127.0.0.1:" + std::to_string(server->state().port) + "/",
                                    std::string("chrome-extension://") + kExtensionID, scenario};
  };
  const std::vector<std::string> identity{"TAB_EXTENSION_IDENTITY=" + scalar};
  auto run = [&](const char* scenario) {
    auto finished = platform::testing::runProgram(client(scenario), identity);
    EXPECT_EQ(finished.status, 0) << finished.output;
    return nlohmann::json::parse(finished.output, nullptr, false);
  };
  // No list yet (none stored, no source): cannotCheck; listed: accepted (the text frame then closes).
  EXPECT_EQ(run("text")["status"], 2);
  authorise(true);
  EXPECT_EQ(run("text")["status"], 0);

  // Revoked while connected: the 300 s re-check refreshes the list and closes the connection.
  auto stalled = platform::testing::startProgram(client("stall"), identity);
  EXPECT_EQ(platform::testing::readLine(stalled), R"({"stalled": true})");
  EXPECT_TRUE(platform::testing::eventually([&] {
    rig.main.runPending();
    return server->connections() == 1;
  }));
  authorise(false);
  rig.clock.advance(300s);
  EXPECT_TRUE(platform::testing::eventually([&] {
    rig.main.runPending();
    return server->connections() == 0;
  }));
  platform::testing::stopProgram(stalled);
}

}  // namespace
}  // namespace tamsel::app
