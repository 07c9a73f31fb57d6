#include <chrono>
#include <condition_variable>

#include <gtest/gtest.h>

#include "platform/async/main_queue.h"
#include "platform/os/clock.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/child_process.h"
#include "tab-captions/tab_caption_server.h"
#include "tab-captions/tests/scripted_lanes.h"

namespace tamsel::tab_captions {
namespace {

using namespace std::chrono_literals;
using State = TabCaptionServer::State;

// Loaders whose completions the test gives.
template <class T>
struct ManualLoader {
  std::vector<std::function<void(std::expected<std::shared_ptr<T>, std::string>)>> pending;
  TabCaptionServer::Loader<T> loader() {
    return [this](auto done) { pending.push_back(std::move(done)); };
  }
};

struct ServerRig {
  platform::MainQueue main;
  platform::ManualClock clock;
  // Shared with the log sink: a host may still log from its own queue after the rig is gone.
  struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Called after each line is kept, on the logging thread; set before start() only.
    std::function<void(std::string_view)> onLine;
  };
  std::shared_ptr<Log> log = std::make_shared<Log>();
  testing::LiveScript live;
  ManualLoader<engine::OfflineASR> asr;
  ManualLoader<engine::WordTimer> timer;
  std::vector<TabCaptionServer::Field> changes;
  std::shared_ptr<TabCaptionServer> server;

  explicit ServerRig(bool withTrust = true) {
    TabCaptionServer::Configuration configuration;
    configuration.port = 0;
    configuration.extensionIDs = {"abcdefghijklmnopabcdefghijklmnop"};
    if (withTrust) {
      configuration.trust = TabTrust{std::make_shared<SoftwareSigner>(platform::P256PrivateKey::generate()),
                                     [](const auto&, std::function<void(TrustStatus)> done) { done(TrustStatus::accepted); }};
    }
    server = TabCaptionServer::make(configuration, live.factory(), {}, asr.loader(), timer.loader(), main, clock,
                                    [log = log](TabLog::Level, std::string_view line) {
                                      {
                                        std::lock_guard lock(log->mutex);
                                        log->lines.emplace_back(line);
                                      }
                                      if (log->onLine) log->onLine(line);
                                    })
                 .value();
    server->onChange = [this](TabCaptionServer::Field field) { changes.push_back(field); };
  }
  ~ServerRig() {
    server->stop();
    main.runPending();
  }
  void load() {
    ASSERT_EQ(asr.pending.size(), 1u);
    asr.pending.back()(nullptr);
    main.runPending();
    ASSERT_EQ(timer.pending.size(), 1u);
    timer.pending.back()(nullptr);
    main.runPending();
  }
  bool until(const std::function<bool()>& done) {  // other threads' work hops onto the main queue
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      main.waitForWork(10ms);
      main.runPending();
    }
    return true;
  }
  std::ptrdiff_t count(std::string_view line) {
    std::lock_guard lock(log->mutex);
    return std::count(log->lines.begin(), log->lines.end(), line);
  }
  bool logged(std::string_view line) {
    std::lock_guard lock(log->mutex);
    for (const auto& entry : log->lines) {
      if (entry.find(line) != std::string::npos) return true;
    }
    return false;
  }
  platform::testing::RunningProgram client(const std::string& scenario) {
    return platform::testing::startProgram(
        {TAMSEL_PYTHON, platform::testing::sourcePath("tab-captions/tests/tab_extension.py"),
         "ws://127.0.0.1:" + std::to_string(server->state().port) + "/",
         "chrome-extension://abcdefghijklmnopabcdefghijklmnop", scenario});
  }
};

TEST(TabCaptionServer, EncoderPolicyFromThePulse) {
  const auto& base = engine::EncoderStreamPolicy::rewindDefault();
  for (int frames : {0, 100, -5}) EXPECT_EQ(TabCaptionServer::encoderPolicy(frames), base) << frames;
  for (int frames : {1, 32, 99}) {
    auto policy = TabCaptionServer::encoderPolicy(frames);
    EXPECT_EQ(policy.pulseFrames, frames);
    EXPECT_EQ(policy.handoff, base.handoff);  // lazy replaces, so it is kept
    EXPECT_EQ(policy.band, base.band);
    EXPECT_EQ(policy.windowChunks, base.windowChunks);
  }
  EXPECT_EQ(TabCaptionServer::translatorKind("pivot"), TabCaptionServer::TranslatorKind::pivot);
  EXPECT_EQ(TabCaptionServer::translatorKind("Seeded"), std::nullopt);
}

TEST(TabCaptionServer, StartsLoadsListensFailsAndStops) {
  {
    ServerRig rig(false);
    rig.server->start();
    EXPECT_EQ(rig.server->state(),
              State::failed("no extension trust configured (TabTrust): the server never runs without the handshake"));
    EXPECT_TRUE(rig.server->available().empty());
    EXPECT_TRUE(rig.asr.pending.empty());
  }
  ServerRig rig;
  rig.server->start();
  rig.server->start();  // while loading: nothing
  EXPECT_EQ(rig.server->state().kind, State::Kind::loading);
  rig.load();
  ASSERT_TRUE(rig.until([&] { return rig.server->state().kind == State::Kind::listening; }));
  EXPECT_NE(rig.server->state().port, 0);
  EXPECT_EQ(rig.server->available(), std::vector<TabLane>{TabLane::live});  // no recogniser: no segments
  EXPECT_TRUE(rig.logged("listening on 127.0.0.1:" + std::to_string(rig.server->state().port) +
                         ", lanes live, pulse 0.32 s"));
  rig.server->start();  // while listening: nothing
  EXPECT_EQ(rig.asr.pending.size(), 1u);

  rig.server->stop();
  EXPECT_EQ(rig.server->state(), State{});
  EXPECT_EQ(rig.server->available(), std::vector<TabLane>{TabLane::live});  // the models stay

  rig.server->start();  // a loader failure
  rig.asr.pending.back()(std::unexpected("no speech model"));
  rig.main.runPending();
  EXPECT_EQ(rig.server->state(), State::failed("no speech model"));

  rig.server->start();  // a stop while loading abandons the start
  rig.server->stop();
  rig.asr.pending.back()(nullptr);
  rig.main.runPending();
  EXPECT_EQ(rig.server->state(), State{});
  EXPECT_EQ(rig.timer.pending.size(), 1u);  // only the first start's
}

TEST(TabCaptionServer, SettingsReachEveryHostAndRevalidationClosesRevokedKeys) {
  for (bool withOnRequest : {false, true}) {
    SCOPED_TRACE(withOnRequest ? "onRequest" : "no onRequest");
    ServerRig rig;
    std::vector<TabConfig> requests;
    if (withOnRequest) rig.server->setOnRequest([&](TabConfig config) { requests.push_back(config); });
    rig.server->start();
    rig.load();
    ASSERT_TRUE(rig.until([&] { return rig.server->state().kind == State::Kind::listening; }));
    auto first = rig.client("configure");
    auto second = rig.client("stall");
    EXPECT_EQ(platform::testing::readLine(first), R"({"stalled": true})");
    EXPECT_EQ(platform::testing::readLine(second), R"({"stalled": true})");
    ASSERT_TRUE(rig.until([&] { return rig.server->connections() == 2; }));

    const TabConfig requested{"fr", std::nullopt, {TabLane::live}};
    if (withOnRequest) {
      ASSERT_TRUE(rig.until([&] { return !requests.empty(); }));
      EXPECT_EQ(requests, std::vector<TabConfig>{requested});
      EXPECT_EQ(rig.server->settings(), rig.server->configuration().initial);  // the owner's to decide
    } else {
      ASSERT_TRUE(rig.until([&] { return rig.server->settings() == requested; }));
    }
    // Every host is told; the French one logs its change once.
    ASSERT_TRUE(rig.until([&] {
      std::lock_guard lock(rig.log->mutex);
      return std::count(rig.log->lines.begin(), rig.log->lines.end(), "config: language French, target none, lanes live") ==
             (withOnRequest ? 0 : 2);
    }));
    rig.server->setSettings(TabConfig{"German", std::nullopt, {TabLane::live}});
    ASSERT_TRUE(rig.until([&] {
      std::lock_guard lock(rig.log->mutex);
      return std::count(rig.log->lines.begin(), rig.log->lines.end(), "config: language German, target none, lanes live") == 2;
    }));

    rig.server->revalidate([](const auto&) { return false; });
    ASSERT_TRUE(rig.until([&] { return rig.server->connections() == 0; }));
    EXPECT_TRUE(rig.logged("closing an extension connection whose key is no longer authorised"));
    platform::testing::stopProgram(first);
    platform::testing::stopProgram(second);
  }
}

// Holds the first thread that logs a matching line until released; shared with the log sink, which
// may outlive the test.
struct LogGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  void hold() {
    std::unique_lock lock(mutex);
    if (held || released) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  bool waitHeld() {  // bounded only so that a broken server fails the test instead of hanging it
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return held; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(TabCaptionServer, AHostBeingMadeWhenTheSettingsChangeIsToldThem) {
  // The host's first config line is logged while the socket server's queue is still making it, before
  // the server has entered it among its hosts: the settings change lands in that gap.
  ServerRig rig;
  auto gate = std::make_shared<LogGate>();
  rig.log->onLine = [gate](std::string_view line) {
    if (line.starts_with("config: ")) gate->hold();
  };
  struct Release {
    std::shared_ptr<LogGate> gate;
    ~Release() { gate->release(); }
  } release{gate};
  rig.server->start();
  rig.load();
  ASSERT_TRUE(rig.until([&] { return rig.server->state().kind == State::Kind::listening; }));
  auto client = rig.client("stall");
  ASSERT_TRUE(gate->waitHeld());
  ASSERT_EQ(rig.count("config: language detected, target none, lanes live"), 1);
  rig.server->setSettings(TabConfig{"German", std::nullopt, {TabLane::live}});
  gate->release();
  EXPECT_EQ(platform::testing::readLine(client), R"({"stalled": true})");
  ASSERT_TRUE(rig.until([&] { return rig.server->connections() == 1; }));
  // A host left out would caption this tab in the old language until the next change.
  EXPECT_TRUE(rig.until([&] { return rig.count("config: language German, target none, lanes live") == 1; }));
  platform::testing::stopProgram(client);
}

}  // namespace
}  // namespace tamsel::tab_captions
