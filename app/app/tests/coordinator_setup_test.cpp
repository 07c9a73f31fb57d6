// The resident dictation coordinator as the program builds it: the model's side of the real speech
// engine over tiny random weights, and the whole setup over the simulated desktop with a
// file-backed microphone, the program's socket server and the runtime's parts.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app/coordinator_setup.h"
#include "app/app/qwen_coordinator_engine.h"
#include "app/bridge/tamsel_ipc_server.h"
#include "app/bridge/tamsel_input_client.h"
#include "app/capture/audio_engine.h"
#include "app/capture/device_catalog.h"
#include "app/capture/hotkey_monitor.h"
#include "app/capture/keyboard_ownership.h"
#include "app/capture/tap_guard.h"
#include "app/capture/tests/hotkey_test_support.h"
#include "app/onboarding/views/setup_flow.h"
#include "app/state/tests/state_test_support.h"
#include "app/reports/dictation_recorder.h"
#include "engine/adapter/engine_settings.h"
#include "engine/adapter/testing/tiny_engine_pack.h"
#include "platform/async/task.h"
#include "platform/audio_device/audio_backend_choice.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/audio_output/output_volume.h"
#include "platform/desktop/desktop.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

using platform::async::Async;
using Event = TamselResidentCoordinatorEvent;

// Made once per test program and removed from /tmp when the program ends.
engine::adapter::testing::TinyEnginePack& tinyPack() {
  static engine::adapter::testing::TinyEnginePack pack;
  return pack;
}

template <class T>
T await(platform::async::MainActor& main, Async<T> work) {
  auto task = platform::async::spawn(main.executor(), std::move(work));
  EXPECT_TRUE(main.runUntil([&] { return task.isFinished(); }, std::chrono::seconds(60)));
  return task.wait();
}

TEST(QwenCoordinatorEngineTest, LoadsNamesAndUnloadsTheRuntimeEnginesModel) {
  engine::adapter::testing::TinyQwenEngine tiny(tinyPack());
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  QwenRuntimeEngine runtime(tiny.engine());
  QwenCoordinatorEngine model(runtime);

  auto named = await(main, model.activePackID());
  ASSERT_TRUE(named.has_value());
  EXPECT_FALSE(named->empty());

  await(main, model.setDownloadProgress([](double, bool) {}));
  auto loaded = await(main, model.loadModel());
  EXPECT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(await(main, model.activePackID()), named);

  await(main, model.unloadModel());
  EXPECT_EQ(await(main, model.activePackID()), std::nullopt);
  await(main, model.setDownloadProgress({}));
}

// The program's surroundings over the simulated desktop (an in-process world), a file-backed
// microphone and a socket server in a private folder; one ManualClock for the coordinator's timers
// and the microphone, moved on by drive() whenever the main queue is idle.
struct ProgramRig {
  ProgramRig() {
    platform::testing::runCommand("sox -n -r 16000 -c 1 -b 16 " + (folder.path() / "speech.wav").string() +
                                  " synth 1 sine 440");
    world.setTrusted(pid, true);
    world.focusField(draft);
    auto opened = platform::UserDefaults::openIn(folder.path() / "config", "group.test", clock);
    EXPECT_TRUE(opened);
    settings = *opened;
    platform::AudioBackendChoice choice{.kind = platform::AudioBackendChoice::Kind::file,
                                        .path = folder.path() / "speech.wav"};
    auto devices = platform::makeAudioDevices(choice, clock);
    EXPECT_TRUE(devices) << devices.error().description();
    audioDevices = std::move(*devices);
    catalog = std::make_unique<capture::DeviceCatalog>(*audioDevices.catalog, center);
    EXPECT_TRUE(main.runUntil([&] { return !catalog->inputDevices().empty(); }, std::chrono::seconds(20)));

    bridge::TamselIPCServer::Environment environment;
    environment.mainActor = &main;
    environment.clock = &clock;
    environment.linkClock = &platform::Clock::monotonic();
    environment.runsInsideApplication = [] { return true; };
    environment.inputMethodIdentifier = "org.tamsel.test.input";
    environment.installation = platform::Installation{folder.path(), "TEAM"};
    environment.serverName = "testhost";
    environment.hooks = std::make_shared<bridge::InputMethodHooks>();
    environment.socketPath = [path = (folder.path() / "tamsel.sock").string()] { return std::optional(path); };
    environment.log = [this](std::string_view line) { note(std::string(line)); };
    server = bridge::TamselIPCServer::make(environment);
  }

  ProgramSurroundings surroundings() {
    return ProgramSurroundings{
        .main = main,
        .clock = clock,
        .workspace = *desktop.workspace,
        .accessibility = *desktop.accessibility,
        .ax = ax,
        .notifications = center,
        .outputVolume = volume,
        .deviceCatalog = *catalog,
        .server = *server,
        .recorder = recorder,
        .hotwordStore = folder.path() / "hotwords",
        .cues = {},
        .inputMethod = {.serve = [this] { server->start(); }, .stopServing = [this] { server->close(); }, .activate = {}},
        .imeConnected = [this] { return server->channel() != nullptr; },
        .logs = {.text = [this](std::string_view line) { note(std::string(line)); }, .unified = {}},
        .installedIMEURL = std::nullopt,
        .ownBundleID = "org.tamsel.Tamsel",
        .setupHearing = [this] { return hearing; },
        .lessons = {},
    };
  }
  CoordinatorParts parts(RuntimeEngine& engine) {
    return CoordinatorParts{
        .audioEngine = std::make_shared<capture::AudioEngine>(*catalog, output, [](std::string_view) {}, clock),
        .engine = engine,
        .presentation = std::make_shared<bridge::TamselInputClient>(server),
        .hotkeyMonitor = capture::HotkeyMonitor::make(
            {.taps = *desktop.eventTaps,
             .ownership = ownership,
             .guard = {guardClock, main.executor(), *desktop.accessibility, center, {}, capture::currentExecutablePath()},
             .settings = settings}),
        .defaults = settings,
        .eventSink = [this](Event event) {
          std::lock_guard lock(mutex);
          events.push_back(std::move(event));
        },
    };
  }
  bool drive(const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
      main.runPending();
      if (done()) return true;
      if (!queue.waitForWork(std::chrono::milliseconds(1))) clock.advance(std::chrono::milliseconds(10));
    }
    return done();
  }
  void note(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  bool logged(std::string_view start) {
    std::lock_guard lock(mutex);
    for (const auto& line : lines)
      if (line.starts_with(start)) return true;
    return false;
  }
  template <class Kind>
  std::vector<Kind> eventsOf() {
    std::lock_guard lock(mutex);
    std::vector<Kind> found;
    for (const auto& event : events)
      if (const auto* kind = std::get_if<Kind>(&event.value)) found.push_back(*kind);
    return found;
  }

  platform::testing::TempFolder folder{"coordinator-setup"};
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(100)}};
  platform::ManualClock guardClock;
  platform::sim::DeskWorld world{clock};
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::session::NotificationCenter center;
  std::int32_t pid = world.launchApplication("org.tamsel.Tamsel", "Tamsel");
  platform::desktop::Desktop desktop =
      platform::desktop::memoryDesktop(world, pid, [this](std::function<void()> work) { queue.async(std::move(work)); }, center);
  std::int32_t editor = world.launchApplication("org.example.editor", "Editor");
  std::int64_t draft = *world.addField(*world.addWindow(editor, "Draft", {0, 0, 600, 400}), {});
  field::AXContext ax{*desktop.accessibility, *desktop.workspace, field::FieldLog{}};
  std::shared_ptr<platform::UserDefaults> settings;
  platform::AudioDevices audioDevices;
  std::unique_ptr<capture::DeviceCatalog> catalog;
  platform::NullAudioOutput output;
  platform::MemoryOutputVolume volume{0.8f};
  capture::KeyboardOwnership ownership{folder.path() / "state" / "keyboard-owner.lock", "org.tamsel.test"};
  reports::DictationRecorder recorder{[](std::string_view) {}};
  std::shared_ptr<bridge::TamselIPCServer> server;
  std::mutex mutex;
  std::vector<Event> events;
  std::vector<std::string> lines;
  bool hearing = false;  // the setup's key step listens
};

TEST(CoordinatorSetupTest, TheRealCoordinatorStartsServesLoadsTheModelAndStopsFromTheProgramsParts) {
  engine::adapter::testing::TinyQwenEngine tiny(tinyPack());
  QwenRuntimeEngine runtime(tiny.engine());
  ProgramRig rig;
  const ProgramSurroundings surroundings = rig.surroundings();
  auto coordinator = dictationCoordinatorFactory(surroundings)(rig.parts(runtime));
  ASSERT_TRUE(coordinator);

  auto starting = platform::async::spawn(rig.main.executor(), coordinator->start());
  ASSERT_TRUE(rig.drive([&] { return starting.isFinished(); }));
  EXPECT_TRUE(rig.server->isListening());
  EXPECT_TRUE(std::filesystem::exists(rig.folder.path() / "tamsel.sock"));
  EXPECT_TRUE(rig.eventsOf<Event::ModelFailed>().empty());
  const auto ready = rig.eventsOf<Event::ModelReady>();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_FALSE(ready[0].packID.empty());
  EXPECT_TRUE(coordinator->modelReady());
  EXPECT_FALSE(rig.eventsOf<Event::RuntimeState>().empty());

  auto stopping = platform::async::spawn(rig.main.executor(), coordinator->stop());
  ASSERT_TRUE(rig.drive([&] { return stopping.isFinished(); }));
  EXPECT_TRUE(coordinator->isStopping());
  EXPECT_FALSE(coordinator->observing());
  EXPECT_EQ(coordinator->trackedTaskCount(), 0u);
  EXPECT_FALSE(rig.server->isListening());
  EXPECT_FALSE(std::filesystem::exists(rig.folder.path() / "tamsel.sock"));
  EXPECT_TRUE(rig.logged("SHUTDOWN: coordinator"));
}

// A pack that does not load reaches the coordinator's events as a failed model with the engine's
// reason, which names the file; the coordinator serves on without a model.
TEST(CoordinatorSetupTest, APackThatDoesNotLoadIsAFailedModelAndTheCoordinatorServesOn) {
  ProgramRig rig;
  const auto pack = rig.folder.path() / "pack";
  tinyPack().copyServedFiles(pack);
  std::filesystem::resize_file(pack / "model.safetensors", std::filesystem::file_size(pack / "model.safetensors") / 2);
  ASSERT_TRUE(rig.settings->set(pack.string(), engine::adapter::QwenEngineSettings::Keys::pack));
  platform::ManualClock gateClock;
  engine::ModelGate gate{gateClock};
  engine::adapter::QwenEngineEnvironment environment{.defaults = rig.settings, .clock = platform::Clock::monotonic(), .gate = gate};
  environment.packsRoot = rig.folder.path() / "packs";
  environment.dictationAdaptersRoot = rig.folder.path() / "mods";
  QwenRuntimeEngine runtime(std::make_shared<engine::adapter::QwenEngine>(std::move(environment)));
  const ProgramSurroundings surroundings = rig.surroundings();
  auto coordinator = dictationCoordinatorFactory(surroundings)(rig.parts(runtime));
  ASSERT_TRUE(coordinator);

  auto starting = platform::async::spawn(rig.main.executor(), coordinator->start());
  ASSERT_TRUE(rig.drive([&] { return starting.isFinished(); }));
  const auto failed = rig.eventsOf<Event::ModelFailed>();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].message.starts_with((pack / "model.safetensors").string() + ": ")) << failed[0].message;
  EXPECT_TRUE(rig.eventsOf<Event::ModelReady>().empty());
  EXPECT_FALSE(coordinator->modelReady());
  EXPECT_TRUE(rig.server->isListening());

  auto stopping = platform::async::spawn(rig.main.executor(), coordinator->stop());
  ASSERT_TRUE(rig.drive([&] { return stopping.isFinished(); }));
  EXPECT_FALSE(rig.server->isListening());
}

// Setup's key step over the program's coordinator on the simulated desktop: the user holds right
// Option in the setup window and speaks; a whole dictation runs (capture, recognition, completion)
// into the setup's silent sink, no field and no input method receives text, and the held key is
// picked and the step moves on after its release.
class SetupPracticeTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    state = makeState();
    testing::grant(*state, MicrophoneAuthorization::authorized, true);
  }
  void TearDown() override { common::DictationKeys::setPickingOverride(std::nullopt); }
  // The runtime's part: the coordinator's hotkey events become the state's dictationKeyDown.
  void follow() {
    const auto hotkeys = rig.eventsOf<Event::Hotkey>();
    if (!hotkeys.empty()) state->setDictationKeyDown(hotkeys.back().down);
  }
  std::shared_ptr<AppState> state;
  ProgramRig rig;
};

TEST_F(SetupPracticeTest, HoldingAKeyOnTheKeyStepPracticesADictationThatNoFieldReceives) {
  engine::adapter::testing::TinyQwenEngine tiny(tinyPack());
  QwenRuntimeEngine runtime(tiny.engine());
  const auto setupWindow = *rig.world.addWindow(rig.pid, "Tamsel", {0, 0, 700, 560});
  const auto ownField = *rig.world.addField(setupWindow, {});
  rig.world.focusField(ownField);
  const ProgramSurroundings surroundings = rig.surroundings();
  auto setup = coordinatorSetup(rig.parts(runtime), surroundings);
  // This test program has no app group: the live-dictation marker goes to its own folder.
  setup.liveMarkerURL = [this] { return std::optional(rig.folder.path() / "group" / "dictation-live"); };
  auto coordinator = coordination::ResidentDictationCoordinator::make(std::move(setup));
  ASSERT_TRUE(coordinator);
  auto starting = platform::async::spawn(rig.main.executor(), coordinator->start());
  ASSERT_TRUE(rig.drive([&] { return starting.isFinished(); }));
  ASSERT_TRUE(coordinator->modelReady());

  onboarding_views::SetupFlow flow(
      *state, OnboardingStep::dictationKey,
      {.finish = {},
       .openMainWindow = {},
       .textLog = [this](std::string_view line) { textLines.emplace_back(line); },
       .logOut = {},
       .setHearing = [this](bool on) { rig.hearing = on; },
       .changed = {},
       .later = [this](std::chrono::milliseconds delay, std::function<void()> work) {
         rig.clock.wakeAt(rig.clock.now() + delay, [this, work] { rig.main.executor().post(work); });
       },
       .modifierFlags = [this] { return rig.desktop.eventTaps->modifierFlags(); },
       .entered = {}});
  flow.shown();
  ASSERT_TRUE(rig.hearing);

  // The monitor reads the program's suite (rig.settings), where right Option stays the chosen key
  // after the pick; the state stores its pick in its own suite here.
  rig.world.injectKey(capture::testing::down(common::DictationKey::rightOption));
  ASSERT_TRUE(rig.drive([&] {
    follow();
    return flow.hotkeySeen();
  })) << "the key held for a second is picked";
  EXPECT_EQ(state->dictationKeys(), std::vector<common::DictationKey>{common::DictationKey::rightOption});
  const auto started = rig.eventsOf<Event::SessionStarted>();
  ASSERT_EQ(started.size(), 1u) << "the hold started a dictation";
  const auto session = started[0].start.id;
  rig.world.injectKey(capture::testing::up(common::DictationKey::rightOption));
  ASSERT_TRUE(rig.drive([&] {
    follow();
    return !rig.eventsOf<Event::SessionCompleted>().empty();
  })) << "the dictation completes";
  ASSERT_TRUE(rig.drive([&] {
    follow();
    return flow.step() == OnboardingStep::logout;
  })) << "the release moves on; key down " << state->dictationKeyDown() << ", hotkey events " << rig.eventsOf<Event::Hotkey>().size();
  EXPECT_FALSE(rig.hearing);

  // Captured and recognised, then completed into the setup's sink.
  bool captured = false;
  for (const auto& metrics : rig.eventsOf<Event::SessionMetrics>()) captured = captured || (metrics.id == session && metrics.capturedSampleCount > 0);
  EXPECT_TRUE(captured);
  const auto completed = rig.eventsOf<Event::SessionCompleted>();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_FALSE(std::holds_alternative<TamselManagedSessionCompletion::Failed>(completed[0].completion.value));
  EXPECT_TRUE(rig.logged("IME ROUTE: target=org.tamsel.Tamsel"));
  EXPECT_EQ(rig.world.field(ownField)->value, u"");
  EXPECT_EQ(rig.world.field(rig.draft)->value, u"");
  EXPECT_EQ(rig.server->channel(), nullptr) << "TamselInput was never involved";
  EXPECT_NE(std::ranges::find(textLines, std::string("SETUP: dictation key picked: AltGr")), textLines.end());

  auto stopping = platform::async::spawn(rig.main.executor(), coordinator->stop());
  ASSERT_TRUE(rig.drive([&] { return stopping.isFinished(); }));
}

}  // namespace
}  // namespace tamsel::app
