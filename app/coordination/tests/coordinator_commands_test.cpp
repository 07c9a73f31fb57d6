// The coordinator's runtime-facing commands through ResidentCoordinatorAdapter: device and pack
// commands, permissions, managed start and its live marker, input monitoring and the input check,
// and the device policy, on the in-memory desktop and microphone.
#include "app/coordination/resident_coordinator_adapter.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "app/coordination/tests/coordinator_rig.h"

namespace tamsel::app::coordination {
namespace {

using namespace testing;
using Event = TamselResidentCoordinatorEvent;

struct CommandRig : CoordinatorRig {
  CommandRig() {
    std::filesystem::create_directories(folder.path() / "group");
    started();
    adapter = std::make_unique<ResidentCoordinatorAdapter>(coordinator);
    clearEvents();
  }
  template <class T>
  T run(platform::async::Async<T> body) {
    auto task = platform::async::spawn(main.executor(), std::move(body));
    EXPECT_TRUE(drive([&] { return task.isFinished(); }));
    return task.wait();
  }
  void clearEvents() {
    std::lock_guard lock(mutex);
    events.clear();
  }
  // The kinds of the events so far, by index of the variant.
  std::vector<std::size_t> kinds() const {
    std::vector<std::size_t> found;
    for (const auto& event : eventsSnapshot()) found.push_back(event.value.index());
    return found;
  }
  std::filesystem::path marker() const { return folder.path() / "group" / "dictation-live"; }
  std::unique_ptr<ResidentCoordinatorAdapter> adapter;
};

template <class Kind>
std::size_t kindIndex() {
  return Event::Value(Kind{}).index();
}

TEST(CoordinatorPackCommands, SwitchingReloadingAndSettingThePackPublishTheirModelEventsAndState) {
  {  // Not ready: loading first, then ready, then the state.
    CommandRig rig;
    rig.run(rig.coordinator->stop());
    rig.stopped = false;
    rig.clearEvents();
    ASSERT_FALSE(rig.coordinator->modelReady());
    const auto result = rig.run(rig.adapter->switchPack());
    ASSERT_TRUE(result);
    EXPECT_EQ(rig.kinds(), (std::vector<std::size_t>{kindIndex<Event::ModelLoading>(), kindIndex<Event::ModelReady>(),
                                                      kindIndex<Event::RuntimeState>()}));
    EXPECT_TRUE(rig.coordinator->modelReady());
  }
  {  // Not ready and the load fails with no pack left: failed, never ready (the mend), keys refused.
    CommandRig rig;
    rig.run(rig.coordinator->stop());
    rig.stopped = false;
    rig.clearEvents();
    rig.model->switched = std::unexpected(std::string("pack folder is damaged"));
    rig.model->packAfterSwitch = std::nullopt;
    const auto result = rig.run(rig.adapter->switchPack());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description, "pack folder is damaged");
    EXPECT_EQ(rig.kinds(), (std::vector<std::size_t>{kindIndex<Event::ModelLoading>(), kindIndex<Event::ModelFailed>(),
                                                      kindIndex<Event::RuntimeState>()}));
    EXPECT_FALSE(rig.coordinator->modelReady());
    rig.coordinator->handleROptDown(false, rig.uptime());
    EXPECT_EQ(rig.coordinator->hotkeyState().which(), Case::idle);
  }
  {  // Ready, and the switch fails while the old pack stays: no model event, still ready.
    CommandRig rig;
    rig.model->switched = std::unexpected(std::string("download failed"));
    const auto result = rig.run(rig.adapter->switchPack());
    ASSERT_FALSE(result);
    EXPECT_EQ(rig.kinds(), (std::vector<std::size_t>{kindIndex<Event::RuntimeState>()}));
    EXPECT_TRUE(rig.coordinator->modelReady());
  }
  {  // setActivePack: another id is the engine's error with no state; none succeeds; busy refuses.
    CommandRig rig;
    const auto other = rig.run(rig.adapter->setActivePack(std::string("big-pack")));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().description, "MLX Qwen pack not found: big-pack");
    EXPECT_TRUE(rig.kinds().empty());
    EXPECT_TRUE(rig.run(rig.adapter->setActivePack(std::nullopt)));
    EXPECT_EQ(rig.kinds(), (std::vector<std::size_t>{kindIndex<Event::RuntimeState>()}));
    ASSERT_TRUE(rig.adapter->startManagedDictation());
    const auto busy = rig.run(rig.adapter->setActivePack(std::nullopt));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().description, "A dictation session is active or finalizing");
  }
}

TEST(CoordinatorDeviceCommands, SelectingADeviceChecksTheListAndRefusesWhileBusy) {
  CommandRig rig;
  const auto unknown = rig.run(rig.adapter->selectAudioDevice(std::string("usb-9")));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().description, "Audio input device is unavailable: usb-9");
  EXPECT_TRUE(rig.kinds().empty());
  EXPECT_EQ(rig.coordinator->preferences().selectedInputDeviceUID, "mic") << "the stored choice stays";

  const auto none = rig.run(rig.adapter->selectAudioDevice(std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_EQ(rig.kinds(), (std::vector<std::size_t>{kindIndex<Event::RuntimeState>()}));
  EXPECT_TRUE(rig.run(rig.adapter->selectAudioDevice(std::string("mic"))));
  EXPECT_EQ(rig.coordinator->preferences().selectedInputDeviceUID, "mic");

  ASSERT_TRUE(rig.adapter->startManagedDictation());
  const auto busy = rig.run(rig.adapter->selectAudioDevice(std::nullopt));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().description, "A dictation session is active or finalizing");
}

TEST(CoordinatorPermissions, EachRequestPublishesExactlyOneStateAndTheTapStartsOnlyWhenTrusted) {
  CommandRig rig;
  rig.monitor->stop();
  rig.world.setTrusted(CoordinatorRig::pid, false);
  const auto refused = rig.run(rig.adapter->requestAccessibilityPermission());
  EXPECT_EQ(refused.readiness.accessibilityTrust, AccessibilityTrust::notTrusted);
  EXPECT_FALSE(rig.monitor->isRunning());
  rig.world.setTrusted(CoordinatorRig::pid, true);
  const auto trusted = rig.run(rig.adapter->requestAccessibilityPermission());
  EXPECT_EQ(trusted.readiness.accessibilityTrust, AccessibilityTrust::trusted);
  EXPECT_TRUE(rig.monitor->isRunning());
  const auto microphone = rig.run(rig.adapter->requestMicrophonePermission());
  EXPECT_EQ(microphone.readiness.microphoneAuthorization, MicrophoneAuthorization::authorized);
  const auto states = rig.eventsOf<Event::RuntimeState>();
  ASSERT_EQ(states.size(), 3u) << "one per request, changed or not";
  EXPECT_EQ(states[2].state, microphone);
}

TEST(CoordinatorManagedDictation, RefusalsChangeNothingAndTheMarkerFollowsTheLiveSessions) {
  struct Row {
    const char* name;
    std::function<void(CommandRig&)> arrange;
  };
  const std::vector<Row> rows = {
      {"locked dictation", [](CommandRig& rig) { ASSERT_TRUE(rig.adapter->startManagedDictation()); }},
      {"finalizing", [](CommandRig& rig) {
         auto start = rig.adapter->startManagedDictation();
         ASSERT_TRUE(start);
         rig.adapter->beginFinalizing(start->id, false);
       }},
      {"model not ready", [](CommandRig& rig) { rig.run(rig.coordinator->stop()); }},
      {"every device hidden", [](CommandRig& rig) {
         ASSERT_TRUE(rig.settings->set(std::vector<std::string>{"mic"}, "audio.hiddenDeviceUIDs"));
         rig.coordinator->refreshRuntimePolicy("defaults");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CommandRig rig;
    row.arrange(rig);
    rig.take(rig.cuesPlayed);
    const float volume = rig.volume.current();
    const auto before = rig.coordinator->hotkeyState().which();
    EXPECT_FALSE(rig.adapter->startManagedDictation());
    EXPECT_EQ(rig.coordinator->hotkeyState().which(), before);
    EXPECT_TRUE(rig.take(rig.cuesPlayed).empty()) << "no cue";
    EXPECT_EQ(rig.volume.current(), volume) << "no ducking";
    rig.stopped = true;  // some rows stopped it already
    rig.run(rig.coordinator->stop());
  }

  CommandRig rig;
  const auto start = rig.adapter->startManagedDictation();
  ASSERT_TRUE(start);
  EXPECT_EQ(rig.adapter->hotkeyState().which(), HotkeyState<platform::Uuid>::Case::locked);
  EXPECT_EQ(*rig.adapter->hotkeyState().session(), start->id);
  EXPECT_EQ(rig.take(rig.cuesPlayed), (std::vector<std::string>{"start"}));
  rig.coordinator->waitForLiveMarker();
  std::ifstream marker(rig.marker(), std::ios::binary);
  std::stringstream content;
  content << marker.rdbuf();
  EXPECT_EQ(content.str(), std::to_string(CoordinatorRig::pid) + "\n");
  EXPECT_FALSE(std::filesystem::is_symlink(rig.marker()));
  rig.stop();
  EXPECT_FALSE(std::filesystem::exists(rig.marker())) << "gone with the last live session";
}

// The marker's write ends in two fsyncs, a second on a busy disk: on the main thread it held up the
// key-down after a commit until the key's tap was taken out. Its place is found, and it is written,
// on the marker's own queue only, when a dictation starts and when the last one ends.
TEST(CoordinatorLiveMarker, TheMarkerIsWrittenAndRemovedOffTheMainThread) {
  struct Seen {
    std::mutex lock;
    int onMain = 0, offMain = 0;
  };
  auto seen = std::make_shared<Seen>();
  CoordinatorRig rig;
  const auto at = rig.folder.path() / "group" / "dictation-live";
  std::filesystem::create_directories(at.parent_path());
  rig.make([&](ResidentDictationCoordinator::Setup& setup) {
    setup.liveMarkerURL = [seen, main = &rig.queue, at] {
      std::lock_guard hold(seen->lock);
      ++(main->isCurrent() ? seen->onMain : seen->offMain);
      return std::optional(at);
    };
  });
  auto starting = platform::async::spawn(rig.main.executor(), rig.coordinator->start());
  ASSERT_TRUE(rig.main.runUntil([&] { return starting.isFinished(); }));
  ResidentCoordinatorAdapter adapter(rig.coordinator);
  ASSERT_TRUE(adapter.startManagedDictation());
  rig.coordinator->waitForLiveMarker();
  EXPECT_TRUE(std::filesystem::exists(at));
  rig.stop();
  EXPECT_FALSE(std::filesystem::exists(at)) << "removed by the time the stop is done";
  std::lock_guard hold(seen->lock);
  EXPECT_EQ(seen->onMain, 0);
  EXPECT_EQ(seen->offMain, 2) << "written at the start, removed at the end";
}

// A disk that holds the marker's write does not hold up the quit: the stop gives up at its limit and
// says so, and the write and its removal still land, in order, once the disk lets them.
TEST(CoordinatorLiveMarker, TheStopGivesUpOnAStuckMarkerWriteAtItsLimit) {
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  CoordinatorRig rig;
  // Opened at the latest as the case ends (a failed assertion too): the rig waits for the marker.
  struct Opener {
    std::shared_ptr<Gate> gate;
    ~Opener() {
      {
        std::lock_guard hold(gate->lock);
        gate->open = true;
      }
      gate->opened.notify_all();
    }
  } opener{gate};
  const auto at = rig.folder.path() / "group" / "dictation-live";
  std::filesystem::create_directories(at.parent_path());
  rig.make([&](ResidentDictationCoordinator::Setup& setup) {
    setup.liveMarkerURL = [gate, at] {
      std::unique_lock hold(gate->lock);
      gate->opened.wait(hold, [&] { return gate->open; });
      return std::optional(at);
    };
  });
  auto starting = platform::async::spawn(rig.main.executor(), rig.coordinator->start());
  ASSERT_TRUE(rig.main.runUntil([&] { return starting.isFinished(); }));
  ResidentCoordinatorAdapter adapter(rig.coordinator);
  ASSERT_TRUE(adapter.startManagedDictation());  // its marker write waits at the gate
  rig.stop();
  const auto lines = rig.sink.linesStartingWith("SHUTDOWN: coordinator live marker ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "SHUTDOWN: coordinator live marker 500 ms (gave up at its limit)");
  EXPECT_FALSE(rig.sink.linesStartingWith("SHUTDOWN: coordinator done in ").empty()) << "the stop went on";
  EXPECT_FALSE(std::filesystem::exists(at));

  {
    std::lock_guard hold(gate->lock);
    gate->open = true;
  }
  gate->opened.notify_all();
  rig.coordinator->waitForLiveMarker();
  EXPECT_FALSE(std::filesystem::exists(at)) << "written, then removed";
  rig.main.runPending();  // the late wait ends, its answer ignored
}

TEST(CoordinatorInputCheck, TheCheckRecordsWithItsPreRollPlaysBackAndIsRefusedDuringADictation) {
  CommandRig rig;
  rig.devices->push("mic", rig.speechBlock);  // before the check: only the pre-roll can carry it
  rig.adapter->runInputCheck(1);
  ASSERT_TRUE(rig.drive([&] { return !rig.eventsOf<Event::InputCheck>().empty(); }));
  rig.devices->push("mic", rig.speechBlock);
  ASSERT_TRUE(rig.drive([&] { return rig.eventsOf<Event::InputCheck>().size() == 3; }));
  std::vector<InputCheckPhase> phases;
  for (const auto& event : rig.eventsOf<Event::InputCheck>()) phases.push_back(event.phase);
  EXPECT_EQ(phases, (std::vector<InputCheckPhase>{InputCheckPhase::recording, InputCheckPhase::playing, InputCheckPhase::finished}));
  const auto played = rig.output.played();
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played.back().name, "Input check");
  EXPECT_EQ(played.back().format, (platform::AudioFormat{16000, 1}));
  EXPECT_GE(played.back().samples.size(), rig.speechBlock.size()) << "the live audio at least";
  EXPECT_EQ(played.back().drains, 1);
  EXPECT_FALSE(rig.coordinator->inputCheckRunning());

  rig.clearEvents();
  ASSERT_TRUE(rig.adapter->startManagedDictation());
  rig.adapter->runInputCheck(1);
  std::vector<InputCheckPhase> refused;
  for (const auto& event : rig.eventsOf<Event::InputCheck>()) refused.push_back(event.phase);
  EXPECT_EQ(refused, (std::vector<InputCheckPhase>{InputCheckPhase::failed}));
}

TEST(CoordinatorInputCheck, MonitoringTicksEvery50msWithTheSilentLevelWhileColdAndOneSilentLevelWhenOff) {
  CommandRig rig;
  rig.audio->coolDown();
  rig.adapter->setInputMonitoring(true);
  rig.adapter->setInputMonitoring(true);  // one timer only
  EXPECT_TRUE(rig.adapter->inputMonitoring());
  rig.main.runPending();  // the timer's task starts its first wait
  rig.advance(std::chrono::milliseconds(50));
  rig.advance(std::chrono::milliseconds(50));
  auto levels = rig.eventsOf<Event::InputLevel>();
  ASSERT_EQ(levels.size(), 2u);
  for (const auto& level : levels) {
    EXPECT_EQ(level.level, 0);
    EXPECT_EQ(level.peak, 0);
    EXPECT_EQ(level.loudness, -70);
  }
  rig.clearEvents();
  rig.adapter->setInputMonitoring(false);
  rig.adapter->setInputMonitoring(false);
  rig.advance(std::chrono::milliseconds(100));
  levels = rig.eventsOf<Event::InputLevel>();
  ASSERT_EQ(levels.size(), 1u) << "one silent level, and no more ticks";
  EXPECT_EQ(levels[0].loudness, -70);
}

// Each tick reads the peak since the previous one: a loud block shows once, and the next tick
// without audio shows none.
TEST(CoordinatorInputCheck, EachMonitoringTickReportsThePeakSinceThePreviousTick) {
  CommandRig rig;
  rig.adapter->setInputMonitoring(true);
  ASSERT_TRUE(eventually([&] { return rig.audio->state() == capture::AudioEngine::State::warm; }));
  rig.main.runPending();  // the timer's task starts its first wait
  rig.clearEvents();
  // A block counts once the engine's stream has taken it (the warm-up may still be starting it).
  auto heard = [&](float value) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const auto before = rig.audio->capturedFrames();
      rig.devices->push("mic", std::vector<float>(800, value));
      if (eventually([&] { return rig.audio->capturedFrames() >= before + 800; }, std::chrono::seconds(1))) return true;
    }
    return false;
  };
  ASSERT_TRUE(heard(0.5f));
  rig.advance(std::chrono::milliseconds(50));
  rig.advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(heard(-0.25f));
  rig.advance(std::chrono::milliseconds(50));
  std::vector<float> peaks;
  for (const auto& level : rig.eventsOf<Event::InputLevel>()) peaks.push_back(level.peak);
  EXPECT_EQ(peaks, (std::vector<float>{0.5f, 0.0f, 0.25f}));
  rig.adapter->setInputMonitoring(false);
}

}  // namespace
}  // namespace tamsel::app::coordination

namespace tamsel::app::coordination {
namespace {

using namespace testing;

// The device policy over the memory microphones: what each device list and setting leaves stored,
// selected and (idle) applied, or (dictating) deferred to the completion.
TEST(CoordinatorDevicePolicy, TheSelectionFollowsTheOrderAndWaitsForIdle) {
  CommandRig rig;
  auto list = [&](std::vector<std::string> uids) {
    platform::AudioDeviceList listing;
    for (const auto& uid : uids) {
      platform::AudioDevice device;
      device.uid = uid;
      device.name = uid;
      device.inputChannels = 1;
      device.nominalSampleRate = 16000;
      listing.devices.push_back(device);
    }
    if (!uids.empty()) listing.defaultUID = uids[0];
    rig.devices->setDevices(listing);
    EXPECT_TRUE(rig.drive([&] { return rig.inputs->inputDevices().size() == uids.size(); }));
    rig.coordinator->refreshRuntimePolicy("audio-devices");
  };
  const auto& preferences = [&] { return rig.coordinator->preferences(); };
  EXPECT_EQ(preferences().devicePriorityList, (std::vector<std::string>{"mic"}));
  EXPECT_EQ(preferences().selectedInputDeviceUID, "mic");
  const auto first = rig.sink.unifiedLines();
  EXPECT_NE(std::find(first.begin(), first.end(), "info Selecting input device mic input=mono reason=service-start"), first.end());

  list({"mic", "usb"});  // a new device goes to the end and is not selected
  EXPECT_EQ(preferences().devicePriorityList, (std::vector<std::string>{"mic", "usb"}));
  EXPECT_EQ(preferences().selectedInputDeviceUID, "mic");
  list({"usb"});  // unplugged while idle: the next one is selected and applied
  EXPECT_EQ(preferences().selectedInputDeviceUID, "usb");
  EXPECT_EQ(preferences().devicePriorityList, (std::vector<std::string>{"mic", "usb"})) << "the order only grows";
  list({"mic", "usb"});  // replugged: above, so selected again
  EXPECT_EQ(preferences().selectedInputDeviceUID, "mic");
  // The engine applies a selection on its policy queue.
  ASSERT_TRUE(rig.drive([&] { return rig.audio->activeInputDeviceUID() == std::optional<std::string>("mic"); }));

  ASSERT_TRUE(rig.adapter->startManagedDictation());
  // While dictating the change is stored but the engine's waits. The microphone is hidden, not
  // unplugged: an unplugged one would end the dictation, whose completion applies the change.
  ASSERT_TRUE(rig.settings->set(std::vector<std::string>{"mic"}, "audio.hiddenDeviceUIDs"));
  rig.coordinator->refreshRuntimePolicy("defaults");
  EXPECT_EQ(preferences().selectedInputDeviceUID, "usb");
  EXPECT_TRUE(rig.coordinator->hasDeferredInputDeviceChange());
  const auto lines = rig.sink.unifiedLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info Deferring input-device policy until dictation completes reason=defaults"),
            lines.end());
  rig.coordinator->applyDeferredDevicePolicyIfPossible();
  EXPECT_TRUE(rig.coordinator->hasDeferredInputDeviceChange()) << "still dictating";

  ASSERT_TRUE(rig.settings->set(std::vector<std::string>{"mic", "usb"}, "audio.hiddenDeviceUIDs"));
  rig.coordinator->refreshRuntimePolicy("defaults");
  EXPECT_EQ(preferences().selectedInputDeviceUID, std::nullopt) << "every device hidden: no stored selection";
}

}  // namespace
}  // namespace tamsel::app::coordination
