// The runtime singleton through recording collaborators: the construction order, the start sequence
// and its retired files, the event pump, and the shutdown's timing lines with every limit on a
// ManualClock.
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/tamsel_runtime.h"
#include "app/runtime/tests/runtime_test_support.h"
#include "platform/session/notification_center.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Load = std::expected<void, std::string>;
using engine::adapter::QwenEngine;

// The launch load as a test scripts it; a held load ignores cancellation until released.
class ScriptedEngine final : public RuntimeEngine {
 public:
  explicit ScriptedEngine(std::vector<std::string>& calls) : calls_(calls) {}

  bool holdLoad = false;
  std::optional<std::string> failure;
  QwenEngine::DownloadProgress progress;
  QwenEngine::PackActivityReport activity;
  std::optional<CheckedContinuation<Load>> heldLoad;

  Async<void> setDownloadProgress(QwenEngine::DownloadProgress handler) override {
    progress = std::move(handler);
    co_return;
  }
  Async<void> setPackActivityReport(QwenEngine::PackActivityReport handler) override {
    activity = std::move(handler);
    co_return;
  }
  Async<Load> loadModel() override {
    calls_.push_back("load model");
    if (holdLoad)
      co_return co_await platform::async::withCheckedContinuation<Load>([this](CheckedContinuation<Load> load) { heldLoad.emplace(load); });
    if (failure) co_return std::unexpected(*failure);
    co_return Load{};
  }
  QwenEngine* speechEngine() override { return nullptr; }

 private:
  std::vector<std::string>& calls_;
};

class RecordingLink final : public LinkService {
 public:
  explicit RecordingLink(std::vector<std::string>& calls) : calls_(calls) {}
  void attach(RuntimeEngine&) override { calls_.push_back("link attach"); }
  void stop() override { calls_.push_back("link stop"); }

 private:
  std::vector<std::string>& calls_;
};

class TamselRuntimeTest : public ::testing::Test {
 protected:
  TamselRuntime::Collaborators collaborators() {
    return TamselRuntime::Collaborators{
        .main = driven.main,
        .clock = clock,
        .gate = gate,
        .notifications = notifications,
        .makeEngine =
            [this] {
              calls.push_back("engine");
              auto made = std::make_shared<ScriptedEngine>(calls);
              engine = made.get();
              return made;
            },
        .recordUsage = [](std::string_view, double) {},
        .linkService = [this]() -> LinkService& { return link; },
        .makeAudioEngine = [this] { return record<capture::AudioEngine>("audio engine"); },
        .makeInputClient = [this] { return record<bridge::TextPresentation>("input client"); },
        .makeHotkeyMonitor = [this] { return record<capture::HotkeyMonitor>("hotkey monitor"); },
        .openDefaults = [this] { return record<platform::UserDefaults>("defaults"); },
        .makeCoordinator =
            [this](CoordinatorParts parts) {
              calls.push_back("coordinator");
              EXPECT_EQ(&parts.engine, engine);
              sink = parts.eventSink;
              coordinator = std::make_shared<ScriptedCoordinator>(driven.main);
              return coordinator;
            },
        .observeInputMethodState = [this] { calls.push_back("observe input method"); },
        .containerFolder = [this]() -> std::optional<fs::path> {
          if (!containerAvailable) return std::nullopt;
          return container.path();
        },
        .textLog =
            [this](std::string_view line) {
              lines.emplace_back(line);
              if (onLine) onLine(lines.back());
            },
        .log =
            [this](TamselRuntime::LogLevel level, std::string_view line) {
              const char* names[] = {"info", "error", "fault"};
              logs.push_back(std::string(names[static_cast<int>(level)]) + ": " + std::string(line));
            },
        .built = [this](std::string_view what) { calls.emplace_back(what); },
    };
  }
  template <class T>
  std::shared_ptr<T> record(const char* what) {
    calls.push_back(what);
    return nullptr;  // handed on to the coordinator unused: the recording coordinator needs none
  }

  TamselRuntime& build() {
    runtime.emplace(collaborators());
    return *runtime;
  }
  // Starts the runtime and drives the main actor until the coordinator handles the key.
  void startAndSettle() {
    runtime->start();
    ASSERT_TRUE(driven.main.runUntil([&] { return coordinator->count("start") == 1; }));
    driven.settle();
  }
  platform::async::Task<bool> beginStop() {
    auto task = platform::async::spawn(driven.main.executor(), [this]() -> Async<bool> {
      auto stopping = runtime->stop();
      co_return co_await stopping;
    });
    driven.settle();
    return task;
  }
  bool finish(const platform::async::Task<bool>& task) {
    EXPECT_TRUE(driven.main.runUntil([&] { return task.isFinished(); })) << "stop did not end";
    return task.wait();
  }
  // Waits (for other threads' work) until `count` limits or timeouts sleep on the clock.
  void awaitSleepers(std::size_t count) {
    ASSERT_TRUE(driven.main.runUntil([&] { return clock.pendingWakes() >= count; })) << "no limit is waiting";
  }
  bool logged(const std::string& line) const { return std::ranges::find(lines, line) != lines.end(); }
  void awaitLine(const std::string& line) {
    ASSERT_TRUE(driven.main.runUntil([&] { return logged(line); })) << "never logged: " << line;
  }

  DrivenMain driven;
  platform::ManualClock clock;
  engine::ModelGate gate{clock};
  platform::session::RecordingNotificationCenter notifications;
  platform::testing::TempFolder container{"tamsel-runtime"};
  bool containerAvailable = true;
  std::vector<std::string> calls, lines, logs;
  std::function<void(const std::string&)> onLine;  // runs on the main actor as each line is written
  RecordingLink link{calls};
  ScriptedEngine* engine = nullptr;
  std::shared_ptr<ScriptedCoordinator> coordinator;
  CoordinatorEventSink sink;
  std::optional<TamselRuntime> runtime;

 public:
  // What the runtime's parts cancel or end as they go (its event pump, the facade's reading) ends on
  // the main queue before it goes.
  ~TamselRuntimeTest() override {
    // The event pump and the facade's reading hold the backend; the pump may still wait for an
    // ingest on the backend's own thread.
    std::weak_ptr<const void> backend;
    if (runtime) backend = runtime->backend();
    runtime.reset();
    sink = {};  // the event pump's last writer: its stream ends
    coordinator.reset();
    EXPECT_TRUE(driven.main.runUntil([&] { return backend.expired(); })) << "the backend outlived its runtime";
    driven.settle();
  }
};

TEST_F(TamselRuntimeTest, BuildsInItsOrderAndStartsNothingButThePump) {
  build();
  EXPECT_EQ(calls, (std::vector<std::string>{"engine", "backend", "link attach", "facade", "event pump", "audio engine",
                                             "input client", "hotkey monitor", "defaults", "coordinator"}));
  EXPECT_EQ(TamselRuntime::engine(), engine);
  driven.settle();
  EXPECT_EQ(calls.size(), 10u) << "no model load, no start before start()";
  EXPECT_TRUE(coordinator->calls.empty());
}

TEST_F(TamselRuntimeTest, EventsYieldedBeforeStartReachTheBackendInOrder) {
  build();
  Subscriber subscriber(driven, *runtime->backend());
  sink({Event::ModelReady{"pack-a"}});
  sink({Event::Hotkey{true}});
  startAndSettle();
  sink({Event::Hotkey{false}});
  sink({Event::ModelReady{"pack-b"}});
  ASSERT_TRUE(driven.main.runUntil([&] { return subscriber.events().size() >= 7; }));
  // The backend's own start is no event of the stream: it may come anywhere among them.
  std::vector<std::string> ingested = subscriber.take();
  std::erase(ingested, "lifecycleChanged available");
  EXPECT_EQ(ingested, (std::vector<std::string>{"modelChanged ready pack-a", "activePackChanged pack-a", "hotkeyChanged down",
                                                "hotkeyChanged up", "modelChanged ready pack-b", "activePackChanged pack-b"}));
}

TEST_F(TamselRuntimeTest, StartLoadsTheModelRemovesRetiredItemsAndStartsBackendThenCoordinator) {
  const fs::path outside = container.path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(container.path() / "app" / "service-history" / "2026");
  std::ofstream(container.path() / "app" / "service-history" / "2026" / "a.json") << "{}";
  std::ofstream(outside / "keep") << "kept";
  // A link named like the retired socket, pointing out of the container: only the link goes.
  fs::create_symlink(outside, container.path() / "app" / "tamsel-service-v1.sock");
  auto collaborate = collaborators();
  collaborate.containerFolder = [&]() -> std::optional<fs::path> { return container.path() / "app"; };
  runtime.emplace(std::move(collaborate));
  Subscriber subscriber(driven, *runtime->backend());
  startAndSettle();

  EXPECT_EQ(std::vector<std::string>(calls.begin() + 10, calls.end()),
            (std::vector<std::string>{"observe input method", "load model"}));
  EXPECT_EQ(logs, (std::vector<std::string>{"info: Removed retired tamsel-service-v1.sock",
                                            "info: Removed retired service-history"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(container.path() / "app" / "tamsel-service-v1.sock")));
  EXPECT_FALSE(fs::exists(container.path() / "app" / "service-history"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  ASSERT_TRUE(driven.main.runUntil([&] { return !subscriber.events().empty(); }));
  EXPECT_EQ(subscriber.take(), (std::vector<std::string>{"lifecycleChanged available"}));

  // The engine's reports become coordinator events.
  engine->progress(0.5, true);
  engine->activity(std::nullopt);
  engine->progress(0.75, false);
  ASSERT_TRUE(driven.main.runUntil([&] { return subscriber.events().size() >= 3; }));
  EXPECT_EQ(subscriber.take(), (std::vector<std::string>{"modelChanged waitingForNetwork 50%", "modelChanged downloading 75%"}));
}

TEST_F(TamselRuntimeTest, WithoutAContainerOnlyTheModelLoadRuns) {
  containerAvailable = false;
  build();
  runtime->start();
  ASSERT_TRUE(driven.main.runUntil([&] { return std::ranges::count(calls, "load model") == 1; }));
  driven.settle();
  EXPECT_EQ(logs, (std::vector<std::string>{"fault: Tamsel app-group container is unavailable; dictation cannot start"}));
  EXPECT_EQ(coordinator->count("start"), 0u);
}

TEST_F(TamselRuntimeTest, AFailedLaunchLoadIsLoggedAndTheCoordinatorStillStarts) {
  build();
  engine->failure = "no pack is chosen";
  startAndSettle();
  ASSERT_TRUE(driven.main.runUntil([&] { return !logs.empty(); }));
  EXPECT_EQ(logs, (std::vector<std::string>{"error: Launch model load failed: no pack is chosen"}));
  EXPECT_EQ(coordinator->count("start"), 1u);
}

TEST_F(TamselRuntimeTest, AnIdleRuntimeStopsInEightLinesAndQuiescesTheModel) {
  build();
  Subscriber subscriber(driven, *runtime->backend());
  startAndSettle();
  coordinator->onStop = [this] { lines.emplace_back("SHUTDOWN: coordinator done in 0 ms"); };
  EXPECT_TRUE(finish(beginStop()));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "SHUTDOWN: runtime startup and model load 0 ms", "SHUTDOWN: runtime runtime drain 0 ms",
                       "SHUTDOWN: runtime phone link 0 ms", "SHUTDOWN: coordinator done in 0 ms",
                       "SHUTDOWN: runtime dictation coordinator 0 ms", "SHUTDOWN: runtime event pump 0 ms",
                       "SHUTDOWN: runtime model engine 0 ms", "SHUTDOWN: runtime model gate 0 ms",
                       "SHUTDOWN: runtime done in 0 ms"}));
  EXPECT_EQ(std::ranges::count(calls, "link stop"), 1);
  EXPECT_TRUE(gate.state().busy) << "held for good";
  EXPECT_FALSE(gate.closeForExit(0)) << "nothing takes the model again";
  ASSERT_TRUE(driven.main.runUntil([&] { return subscriber.events().size() >= 3; }));
  EXPECT_EQ(subscriber.take(), (std::vector<std::string>{"lifecycleChanged available", "lifecycleChanged drainingForUpdate",
                                                         "modelChanged drainingForUpdate"}));
  sink({Event::Hotkey{true}});  // after the stop nothing enters the stream
  driven.settle();
  EXPECT_TRUE(subscriber.take().empty());
}

// Blocks the backend's actor until the returned promise is set.
std::shared_ptr<std::promise<void>> blockBackend(InProcessRuntimeBackend& backend) {
  auto release = std::make_shared<std::promise<void>>();
  auto entered = std::make_shared<std::promise<void>>();
  platform::async::spawn(backend.actor().executor(), [release, entered]() -> Async<void> {
    entered->set_value();
    release->get_future().wait();
    co_return;
  });
  entered->get_future().wait();
  return release;
}

TEST_F(TamselRuntimeTest, AStartSequenceAbandonedByTheStopNeverStartsTheCoordinatorAfterIt) {
  build();
  auto backendRelease = blockBackend(*runtime->backend());
  runtime->start();  // the sequence waits in the backend's start
  auto task = beginStop();
  awaitSleepers(1);
  clock.advance(250ms);
  awaitLine("SHUTDOWN: runtime startup and model load 250 ms (gave up at its limit)");
  awaitSleepers(1);  // the drain's limit
  clock.advance(200ms);
  EXPECT_TRUE(finish(task));
  EXPECT_EQ(coordinator->calls, (std::vector<std::string>{"stop"}));
  backendRelease->set_value();
  // Behind the sequence's bind on the backend's actor: once this is answered, the sequence has had
  // its turn to go on.
  const RuntimeLifecycle lifecycle = driven.run([this]() -> Async<RuntimeLifecycle> {
    RuntimeAttachment attached = co_await runtime->backend()->attach();
    co_return attached.snapshot.lifecycle;
  });
  EXPECT_EQ(lifecycle, RuntimeLifecycle::drainingForUpdate());
  driven.settle();
  EXPECT_EQ(coordinator->calls, (std::vector<std::string>{"stop"})) << "not started after its stop";
}

TEST_F(TamselRuntimeTest, ABurstYieldedRightBeforeTheStreamFinishesReachesTheBackendWhole) {
  build();
  Subscriber subscriber(driven, *runtime->backend());
  startAndSettle();
  subscriber.take();
  constexpr int burst = 300;
  coordinator->onStop = [this] {
    for (int i = 1; i <= burst; ++i) sink({Event::InputLevel{static_cast<float>(i) / burst, 0, -70}});
  };
  EXPECT_TRUE(finish(beginStop()));
  EXPECT_TRUE(logged("SHUTDOWN: runtime event pump 0 ms"));
  driven.settle();
  std::vector<float> levels;
  for (const RuntimeEvent& event : subscriber.events())
    if (const auto* level = std::get_if<RuntimeEvent::InputLevel>(&event.value)) levels.push_back(level->level);
  ASSERT_EQ(levels.size(), static_cast<std::size_t>(burst));
  for (int i = 0; i < burst; ++i) EXPECT_EQ(levels[i], static_cast<float>(i + 1) / burst) << "event " << i;
}

TEST(TamselRuntimeGate, TheBusyLineRendersTheGateStateWithAtLeastOneFractionalDigit) {
  EXPECT_EQ(TamselRuntime::describe({}),
            "State(busy: false, interactiveSessions: 0, interactiveWaiting: 0, backgroundWaitedSeconds: 0.0)");
  EXPECT_EQ(TamselRuntime::describe({.busy = true, .interactiveSessions = 2, .interactiveWaiting = 1,
                                     .backgroundWaitedSeconds = 1.25}),
            "State(busy: true, interactiveSessions: 2, interactiveWaiting: 1, backgroundWaitedSeconds: 1.25)");
  EXPECT_TRUE(TamselRuntime::describe({.backgroundWaitedSeconds = 3}).ends_with(" backgroundWaitedSeconds: 3.0)"));
}

// A model never downloaded is told in the user's words (the engine's line goes to the log).
TEST(QwenRuntimeEngine, HandsAMissingModelOnInTheUsersWords) {
  DrivenMain driven;
  platform::ManualClock clock;
  engine::ModelGate gate{clock};
  platform::testing::TempFolder folder("qwen-runtime-engine");
  // No defaults and no registry road: the checkpoint of the hub cache, which is empty here.
  engine::adapter::QwenEngineEnvironment environment{.clock = clock, .gate = gate};
  environment.packsRoot = folder.path() / "packs";
  environment.dictationAdaptersRoot = folder.path() / "mods";
  auto qwen = std::make_shared<QwenEngine>(std::move(environment));
  QwenRuntimeEngine engine(qwen);
  EXPECT_EQ(engine.speechEngine(), qwen.get());
  const Load loaded = driven.run(engine.loadModel());
  ASSERT_FALSE(loaded);
  const auto direct = driven.run(qwen->loadModel());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, engine::adapter::QwenEngineError::Kind::modelMissing);
  EXPECT_TRUE(direct.error().description().ends_with("weights not found in HuggingFace cache")) << direct.error().description();
  EXPECT_EQ(loaded.error(), RuntimeModelState::missingText);
}

// The collaborators of the process's runtime, which lives as long as the process does.
struct SharedFixture : TamselRuntimeTest {
  using TamselRuntimeTest::calls;
  using TamselRuntimeTest::collaborators;
  using TamselRuntimeTest::container;
  void TestBody() override {}
};

// Removes a folder when the process ends (after the last test), for a fixture that is never destroyed.
struct RemovedAtExit {
  fs::path path;
  ~RemovedAtExit() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

TEST(TamselRuntimeShared, TwoAccessesBuildOnce) {
  static auto* fixture = new SharedFixture;
  static const RemovedAtExit containerFolder{fixture->container.path()};
  static int builds = 0;  // across repeated runs of the test too
  auto collaborators = [&] {
    ++builds;
    return fixture->collaborators();
  };
  TamselRuntime& first = TamselRuntime::shared(collaborators);
  TamselRuntime& second = TamselRuntime::shared(collaborators);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(std::ranges::count(fixture->calls, "coordinator"), 1);
}

// Stuck steps: each gives up at its limit and the shutdown goes on.
struct StuckCase {
  const char* name;
  bool holdLoad;  // the launch load ignores cancellation
  // Set up before the stop (after the start has settled), and what happens while it runs.
  std::function<void(TamselRuntimeTest&)> arrange;
  std::function<void(TamselRuntimeTest&)> during;
  std::vector<std::string> expected;
  bool result;
};

void PrintTo(const StuckCase& stuck, std::ostream* out) { *out << stuck.name; }

class TamselRuntimeStuck : public TamselRuntimeTest, public ::testing::WithParamInterface<StuckCase> {
 public:
  // Exposed to the table.
  using TamselRuntimeTest::awaitLine;
  using TamselRuntimeTest::awaitSleepers;
  using TamselRuntimeTest::clock;
  using TamselRuntimeTest::coordinator;
  using TamselRuntimeTest::driven;
  using TamselRuntimeTest::engine;
  using TamselRuntimeTest::gate;
  using TamselRuntimeTest::lines;
  using TamselRuntimeTest::onLine;
  using TamselRuntimeTest::runtime;
  std::shared_ptr<std::promise<void>> backendRelease;
  std::shared_ptr<std::promise<void>> gateRelease;
  std::thread gateHolder;
};

TEST_P(TamselRuntimeStuck, GivesUpAtItsLimitAndGoesOn) {
  const StuckCase& stuck = GetParam();
  build();
  engine->holdLoad = stuck.holdLoad;
  startAndSettle();
  stuck.arrange(*this);
  auto task = beginStop();
  stuck.during(*this);
  EXPECT_EQ(finish(task), stuck.result);
  EXPECT_EQ(lines, stuck.expected);
  // Let what was abandoned run to its end.
  if (backendRelease) backendRelease->set_value();
  if (gateRelease) gateRelease->set_value();
  if (gateHolder.joinable()) gateHolder.join();
  if (engine->heldLoad) engine->heldLoad->resume(Load{});
  driven.settle();
}

const StuckCase stuckCases[] = {
    {"load", true, [](TamselRuntimeTest&) {},
     [](TamselRuntimeTest& t) {
       auto& s = static_cast<TamselRuntimeStuck&>(t);
       s.awaitSleepers(1);
       s.clock.advance(250ms);
     },
     {"SHUTDOWN: runtime startup and model load 250 ms (gave up at its limit)", "SHUTDOWN: runtime runtime drain 0 ms",
      "SHUTDOWN: runtime phone link 0 ms", "SHUTDOWN: runtime dictation coordinator 0 ms",
      "SHUTDOWN: runtime event pump 0 ms", "SHUTDOWN: runtime model engine 0 ms", "SHUTDOWN: runtime model gate 0 ms",
      "SHUTDOWN: runtime done in 250 ms"},
     true},
    {"drain", false,
     [](TamselRuntimeTest& t) {
       auto& s = static_cast<TamselRuntimeStuck&>(t);
       s.backendRelease = blockBackend(*s.runtime->backend());
     },
     [](TamselRuntimeTest& t) {
       auto& s = static_cast<TamselRuntimeStuck&>(t);
       s.awaitLine("SHUTDOWN: runtime startup and model load 0 ms");
       s.awaitSleepers(1);  // the drain's limit (the first step ended first and took its limit)
       s.clock.advance(200ms);
     },
     {"SHUTDOWN: runtime startup and model load 0 ms", "SHUTDOWN: runtime runtime drain 200 ms (gave up at its limit)",
      "SHUTDOWN: runtime phone link 0 ms", "SHUTDOWN: runtime dictation coordinator 0 ms",
      "SHUTDOWN: runtime event pump 0 ms", "SHUTDOWN: runtime model engine 0 ms", "SHUTDOWN: runtime model gate 0 ms",
      "SHUTDOWN: runtime done in 200 ms"},
     true},
    {"pump", false,
     [](TamselRuntimeTest& t) {
       auto& s = static_cast<TamselRuntimeStuck&>(t);
       // The coordinator's last event waits behind a busy backend.
       s.coordinator->onStop = [&s] {
         s.backendRelease = blockBackend(*s.runtime->backend());
         s.runtime->eventSink()({Event::Hotkey{true}});
       };
     },
     [](TamselRuntimeTest& t) {
       auto& s = static_cast<TamselRuntimeStuck&>(t);
       s.awaitLine("SHUTDOWN: runtime dictation coordinator 0 ms");
       s.awaitSleepers(1);  // the pump's limit (the earlier steps ended first and took theirs)
       s.clock.advance(100ms);
     },
     {"SHUTDOWN: runtime startup and model load 0 ms", "SHUTDOWN: runtime runtime drain 0 ms",
      "SHUTDOWN: runtime phone link 0 ms", "SHUTDOWN: runtime dictation coordinator 0 ms",
      "SHUTDOWN: runtime event pump 100 ms (gave up at its limit)", "SHUTDOWN: runtime model engine 0 ms",
      "SHUTDOWN: runtime model gate 0 ms", "SHUTDOWN: runtime done in 100 ms"},
     true},
    {"gate", false,
     [](TamselRuntimeTest& t) {
       auto& s = static_cast<TamselRuntimeStuck&>(t);
       s.gateRelease = std::make_shared<std::promise<void>>();
       auto held = std::make_shared<std::promise<void>>();
       s.gateHolder = std::thread([&s, held, release = s.gateRelease] {
         s.gate.background([&] {
           held->set_value();
           release->get_future().wait();
         });
       });
       held->get_future().wait();
     },
     [](TamselRuntimeTest& t) {
       auto& s = static_cast<TamselRuntimeStuck&>(t);
       s.awaitLine("SHUTDOWN: runtime model engine 0 ms");
       // The close waits on a pool thread, outside the main actor's sight.
       const auto bound = std::chrono::steady_clock::now() + 30s;
       while (s.gate.state().interactiveWaiting != 1 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
       ASSERT_EQ(s.gate.state().interactiveWaiting, 1);
       s.clock.advance(500ms);
     },
     {"SHUTDOWN: runtime startup and model load 0 ms", "SHUTDOWN: runtime runtime drain 0 ms",
      "SHUTDOWN: runtime phone link 0 ms", "SHUTDOWN: runtime dictation coordinator 0 ms",
      "SHUTDOWN: runtime event pump 0 ms", "SHUTDOWN: runtime model engine 0 ms",
      "SHUTDOWN: runtime model gate 500 ms (gave up at its limit)",
      "SHUTDOWN: model gate still busy: State(busy: true, interactiveSessions: 0, interactiveWaiting: 0, "
      "backgroundWaitedSeconds: 0.0)",
      "SHUTDOWN: runtime done in 500 ms"},
     false},
    {"busy main", false,
     [](TamselRuntimeTest& t) {
       auto& s = static_cast<TamselRuntimeStuck&>(t);
       // Right after the pump's line the main thread is taken by 0.8 s of other work.
       s.onLine = [&s](const std::string& line) {
         if (line == "SHUTDOWN: runtime event pump 0 ms") s.driven.queue.async([&s] { s.clock.advance(800ms); });
       };
     },
     [](TamselRuntimeTest&) {},
     {"SHUTDOWN: runtime startup and model load 0 ms", "SHUTDOWN: runtime runtime drain 0 ms",
      "SHUTDOWN: runtime phone link 0 ms", "SHUTDOWN: runtime dictation coordinator 0 ms",
      "SHUTDOWN: runtime event pump 0 ms", "SHUTDOWN: runtime model engine 800 ms (gave up at its limit)",
      "SHUTDOWN: runtime model gate 0 ms", "SHUTDOWN: runtime done in 800 ms"},
     false},
};

INSTANTIATE_TEST_SUITE_P(Steps, TamselRuntimeStuck, ::testing::ValuesIn(stuckCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::ranges::replace(name, ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace tamsel::app::testing
