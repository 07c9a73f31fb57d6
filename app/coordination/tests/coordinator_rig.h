#pragma once
// A resident coordinator on a simulated desktop in memory: one ManualClock for the desktop, the
// microphone, the sessions and the coordinator's timers; the key tap twin with a real HotkeyMonitor;
// real sessions over a memory microphone, the scripted engine and a recording presentation; and
// every event, cue, lesson and notice the coordinator gives out.
#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/hotkey_monitor.h"
#include "app/capture/tests/hotkey_test_support.h"
#include "app/coordination/resident_coordinator.h"
#include "app/coordination/tests/session_test_support.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/accessibility/workspace_memory.h"
#include "platform/audio_device/audio_device_catalog.h"
#include "platform/audio_device/memory_audio_devices.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/audio_output/output_volume.h"
#include "platform/event_tap/event_tap_memory.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::coordination::testing {

using common::DictationKey;
using Case = HotkeyState<std::shared_ptr<Session>>::Case;

// The model's side of the engine: loads at once (or fails, or waits for the test).
class ScriptedModel final : public CoordinatorEngine {
 public:
  std::expected<void, std::string> load{};
  std::optional<std::string> pack = "tiny-pack";
  bool holdLoad = false;
  int unloads = 0;

  Async<void> setDownloadProgress(DownloadProgress progress) override {
    std::lock_guard lock(mutex);
    this->progress = std::move(progress);
    co_return;
  }
  Async<std::expected<void, std::string>> loadModel() override {
    if (holdLoad) {
      co_await platform::async::withCheckedContinuation<void>([this](platform::async::CheckedContinuation<void> c) {
        std::lock_guard lock(mutex);
        held.emplace(std::move(c));
      });
    }
    co_return load;
  }
  Async<void> unloadModel() override {
    ++unloads;
    co_return;
  }
  Async<std::optional<std::string>> activePackID() override { co_return pack; }
  // The pack commands: a switch answers `switched` and then names `packAfterSwitch` as active.
  std::expected<std::optional<std::string>, std::string> switched = std::optional<std::string>("tiny-pack");
  std::optional<std::string> packAfterSwitch = "tiny-pack";
  Async<std::expected<std::string, std::string>> setActivePack(std::optional<std::string> id) override {
    if (!pack) co_return std::unexpected(std::string("The MLX Qwen model is not ready"));
    if (id && *id != *pack) co_return std::unexpected("MLX Qwen pack not found: " + *id);
    co_return *pack;
  }
  Async<std::expected<std::optional<std::string>, std::string>> switchToChosenPack() override {
    pack = packAfterSwitch;
    co_return switched;
  }
  bool loadHeld() {
    std::lock_guard lock(mutex);
    return held.has_value();
  }
  void releaseLoad() {
    std::optional<platform::async::CheckedContinuation<void>> waiter;
    {
      std::lock_guard lock(mutex);
      waiter = std::exchange(held, std::nullopt);
    }
    if (waiter) waiter->resume();
  }

  std::mutex mutex;
  DownloadProgress progress;
  std::optional<platform::async::CheckedContinuation<void>> held;
};

// The output volume, read and set from the ducker's queue while the test reads it.
class LockedVolume final : public platform::OutputVolume {
 public:
  explicit LockedVolume(float volume) : volume_(volume) {}
  std::expected<float, platform::AudioError> volume() override {
    std::lock_guard lock(mutex_);
    return volume_;
  }
  std::expected<void, platform::AudioError> setVolume(float volume) override {
    std::lock_guard lock(mutex_);
    volume_ = volume;
    ++writes_;
    return {};
  }
  float current() const {
    std::lock_guard lock(mutex_);
    return volume_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  float volume_;
  int writes_ = 0;
};

// The accessibility behind the coordinator's field reads: the desktop's own, or, while held, a
// twin that answers slowly: each call waits until the test opens it. A hold that nobody opens gives
// up after 10 s and stays open, so that a read made where it may not wait shows as a failure, not
// a hang.
class HeldAccessibility final : public platform::accessibility::Accessibility {
 public:
  explicit HeldAccessibility(platform::accessibility::Accessibility& inner) : inner_(inner) {}
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void open() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // The calls waiting now.
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

  bool isProcessTrusted() const override { return pass(), inner_.isProcessTrusted(); }
  bool isSecureEventInputEnabled() const override { return pass(), inner_.isSecureEventInputEnabled(); }
  std::int32_t processIdentifier() const override { return inner_.processIdentifier(); }
  std::expected<platform::accessibility::AXValue, platform::accessibility::AXError> copyAttributeValue(
      const platform::accessibility::AXElementRef& element, std::string_view attribute) const override {
    return pass(), inner_.copyAttributeValue(element, attribute);
  }
  platform::accessibility::AXError setAttributeValue(const platform::accessibility::AXElementRef& element,
                                                     std::string_view attribute,
                                                     const platform::accessibility::AXValue& value) override {
    return pass(), inner_.setAttributeValue(element, attribute, value);
  }
  std::expected<bool, platform::accessibility::AXError> isAttributeSettable(const platform::accessibility::AXElementRef& element,
                                                                            std::string_view attribute) const override {
    return pass(), inner_.isAttributeSettable(element, attribute);
  }
  std::expected<platform::accessibility::AXValue, platform::accessibility::AXError> copyParameterizedAttributeValue(
      const platform::accessibility::AXElementRef& element, std::string_view attribute,
      const platform::accessibility::AXValue& parameter) const override {
    return pass(), inner_.copyParameterizedAttributeValue(element, attribute, parameter);
  }
  platform::accessibility::AXError performAction(const platform::accessibility::AXElementRef& element,
                                                 std::string_view action) override {
    return pass(), inner_.performAction(element, action);
  }
  platform::accessibility::AXError setMessagingTimeout(const platform::accessibility::AXElementRef& element,
                                                       double seconds) override {
    return inner_.setMessagingTimeout(element, seconds);
  }

 private:
  void pass() const {
    std::unique_lock lock(mutex_);
    if (!held_) return;
    ++waiting_;
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; })) held_ = false;
    --waiting_;
  }

  platform::accessibility::Accessibility& inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool held_ = false;
  mutable int waiting_ = 0;
};

struct CoordinatorRig {
  static constexpr std::int32_t pid = 4242;

  using Microphone = std::function<std::unique_ptr<platform::AudioDeviceBackend>(platform::Clock&)>;
  // A memory microphone the test pushes into, unless `microphone` makes another device.
  explicit CoordinatorRig(const Microphone& microphone = {}) {
    world.setTrusted(pid, true);
    world.focusField(draft);
    auto opened = platform::UserDefaults::openIn(folder.path() / "config", "group.test", clock);
    EXPECT_TRUE(opened);
    settings = *opened;
    (void)settings->set(std::string("rightOption"), common::DictationKeys::chosenKey);

    std::unique_ptr<platform::AudioDeviceBackend> backend;
    if (microphone) {
      backend = microphone(clock);
    } else {
      auto memory = std::make_unique<platform::MemoryAudioDevices>(clock);
      devices = memory.get();
      platform::AudioDeviceList listing;
      platform::AudioDevice mic;
      mic.uid = "mic";
      mic.name = "Memory microphone";
      mic.inputChannels = 1;
      mic.nominalSampleRate = 16000;
      mic.isDefault = true;
      listing.devices.push_back(mic);
      listing.defaultUID = "mic";
      devices->setDevices(listing);
      backend = std::move(memory);
    }
    std::vector<std::unique_ptr<platform::AudioDeviceBackend>> backends;
    backends.push_back(std::move(backend));
    catalog = std::make_unique<platform::AudioDeviceCatalog>(std::move(backends));
    inputs = std::make_unique<capture::DeviceCatalog>(*catalog, notifications);
    EXPECT_TRUE(eventually([&] { return !inputs->inputDevices().empty(); }));
    audio = std::make_shared<capture::AudioEngine>(*inputs, output, [](std::string_view) {}, clock);

    monitor = capture::HotkeyMonitor::make({.taps = taps,
                                            .ownership = ownership,
                                            .guard = {guardClock, queue.executor(), accessibility, notifications,
                                                      hotkeyLog.sinks(), capture::currentExecutablePath()},
                                            .settings = settings});
  }
  ~CoordinatorRig() {
    model->releaseLoad();
    // A field read still held on its queue would go on into the rig's parts after they are gone.
    fieldReads.open();
    std::promise<void> drained;
    ax.focusReadQueue().async([&drained] { drained.set_value(); });
    drained.get_future().wait();
    if (coordinator && !stopped) stop();
    monitor->stop();
    // A stop that gave up on a slow marker write (a busy disk, or the rig's clock running ahead of
    // it) left its wait to end on the main queue once the write is done: the rig waits for the
    // write, and the main queue below ends the wait, or its frames would be dropped with the queue.
    if (coordinator) coordinator->waitForLiveMarker();
    // What the coordinator and the test's own parts cancel as they go ends on the main queue.
    coordinator.reset();
    main.runPending();
  }

  Session::Services services() {
    return Session::Services{
        audio.get(),
        stt,
        &clock,
        sink.logs(),
        &recorder,
        (folder.path() / "hotwords").string(),
        loudTracker,
        [] { return false; },
        [](std::optional<field::InsertionContext>, std::string) -> Async<field::LeftContextGate::Decision> {
          co_return field::LeftContextGate::Unknown{"not a text role; "};
        },
        [] { return false; },
        [](const std::optional<std::string>&) { return false; }};
  }

  // Builds the coordinator (not started); `adjust` changes its setup first.
  ResidentDictationCoordinator& make(const std::function<void(ResidentDictationCoordinator::Setup&)>& adjust = {}) {
    ResidentDictationCoordinator::Cues cues{
        .recordingStarted = [this] { return note(cuesPlayed, "start"), 0.12; },
        .commit = [this] { note(cuesPlayed, "commit"); },
        .commitSubmit = [this] { note(cuesPlayed, "commitSubmit"); },
        .cancel = [this] { note(cuesPlayed, "cancel"); },
        .startFailure = [this] { note(cuesPlayed, "failure"); },
    };
    ResidentDictationCoordinator::InputMethod ime{
        .isEnabled = [this] { return imeEnabled; },
        .refreshState = [this] { return imeEnabled; },
        .needsLogout = [this] { return imeNeedsLogout; },
        .serve = [] {},
        .stopServing = [] {},
        .activate = {},
        .needsReopening = [this](const platform::accessibility::RunningApplication&) { return openBeforeInputMethod; },
        .previousExit = [] { return std::string("crashed"); },
        .forgetActivation = [this] { return std::exchange(activatedSelection, false); },
    };
    ResidentDictationCoordinator::Setup setup{
        .main = main,
        .clock = clock,
        .audioEngine = audio,
        .engine = model,
        .presentation = presentation,
        .hotkeyMonitor = monitor,
        .defaults = settings,
        .eventSink = [this](TamselResidentCoordinatorEvent event) {
          std::lock_guard lock(mutex);
          events.push_back(std::move(event));
        },
        .sessionServices = services(),
        .workspace = workspace,
        .accessibility = accessibility,
        .ax = ax,
        .notifications = notifications,
        .outputVolume = volume,
        .deviceCatalog = *inputs,
        .microphoneStatus = [] { return CaptureAuthorizationStatus::authorized; },
        .imeConnected = [this] { return imeConnected.load(); },
        .cues = cues,
        .inputMethod = ime,
        .lessons =
            [this](const LessonEvent& event) {
              // Noted once delivered: a test that has seen an event knows the lessons have it too.
              if (lessons) lessons(event);
              note(lessonsSeen, event.text());
            },
        .setupHearing = [] { return false; },
        .ownBundleID = "org.tamsel.Tamsel",
        .logs = sink.logs(),
        .eventTaps = postTo,
        .playbackOutput = &output,
        .liveMarkerURL = [this] { return std::optional(folder.path() / "group" / "dictation-live"); },
        .processIdentifier = pid,
    };
    if (adjust) adjust(setup);
    coordinator = ResidentDictationCoordinator::make(std::move(setup));
    return *coordinator;
  }
  // Builds and starts the coordinator; the model loads at once unless held.
  ResidentDictationCoordinator& started() {
    make();
    auto starting = platform::async::spawn(main.executor(), coordinator->start());
    if (model->holdLoad) {
      EXPECT_TRUE(main.runUntil([&] { return model->loadHeld(); }));
    } else {
      EXPECT_TRUE(main.runUntil([&] { return starting.isFinished(); }));
    }
    return *coordinator;
  }
  // Runs the main actor (advancing the clock in 10 ms steps whenever it is idle and `settled` holds)
  // until `done`.
  bool drive(const std::function<bool()>& done, int steps = 20000, const std::function<bool()>& settled = {}) {
    for (int i = 0; i < steps; ++i) {
      main.runPending();
      if (onStep) onStep();
      if (done()) return true;
      if (queue.waitForWork(std::chrono::milliseconds(1))) continue;
      // Other threads' progress is waited for in real time, within a bound that only a stuck one passes.
      auto ready = [&] { return settled() || queue.waitForWork(std::chrono::milliseconds(1)); };
      if (settled && !settled() && eventually(ready, std::chrono::seconds(5))) continue;
      clock.advance(std::chrono::milliseconds(10));
    }
    return done();
  }
  // Runs the main actor without moving the clock until `done`.
  bool pump(const std::function<bool()>& done) { return main.runUntil(done, std::chrono::seconds(20)); }
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    pump([] { return true; });
    main.runPending();
  }
  // Stops the coordinator; the clock moves only while `settled` holds (as in drive).
  void stop(const std::function<bool()>& settled = {}) {
    auto stopping = platform::async::spawn(main.executor(), coordinator->stop());
    EXPECT_TRUE(drive([&] { return stopping.isFinished(); }, 20000, settled));
    stopped = true;
  }

  // Keys through the tap twin; true when the tap swallowed the event.
  bool inject(const platform::event_tap::KeyEvent& event) {
    const bool swallowed = world.injectKey(event).swallowedByTap.has_value();
    main.runPending();
    return swallowed;
  }
  // A key-down (the tap does not see key-ups of other keys).
  bool press(std::uint16_t keyCode, std::uint64_t flags = 0) { return inject(capture::testing::keyDown(keyCode, flags)); }

  // The gesture session, once its route is up and it shows live text.
  std::shared_ptr<Session> speaking() {
    auto session = coordinator->hotkeyState().session();
    EXPECT_TRUE(session);
    if (!session) return nullptr;
    EXPECT_TRUE(pump([&] { return presentationHas("setPhase(dictating)"); }));
    if (devices) devices->push("mic", speechBlock);
    // A memory microphone has spoken already; a file device speaks as the clock moves on. Capture
    // takes what it played on its own thread: the clock moves only once the session has taken all
    // but a block of it, or a busy machine would see the clock run past the speech.
    auto shown = [&] { return presentationHas("setMarkedText(hello,0,200)"); };
    const auto from = clock.now();
    EXPECT_TRUE(devices ? pump(shown) : drive(shown, 20000, [&] { return caughtUp(**session, from); }));
    // The "spoke" lesson follows the first marked text through the main queue: it is seen before the
    // caller's next key, so the lessons keep their order.
    EXPECT_TRUE(pump([&] {
      std::lock_guard lock(mutex);
      return std::ranges::find(lessonsSeen, "spoke") != lessonsSeen.end();
    }));
    return *session;
  }
  // Whether `session` has taken all but a block of what a real-time device played since `from`.
  bool caughtUp(const Session& session, platform::Clock::Instant from) const {
    const auto played = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - from).count() * 16;
    return session.diag()->snapshot().capturedSamples + 16 * 100 >= played;
  }
  // Pushes silence until a session has completed (a commit drains on the voice's end).
  std::optional<TamselManagedSessionCompletion> completion(const platform::Uuid& id) {
    std::optional<TamselManagedSessionCompletion> found;
    drive([&] {
      if (devices) devices->push("mic", silenceBlock);
      for (const auto& event : eventsSnapshot()) {
        const auto* done = std::get_if<TamselResidentCoordinatorEvent::SessionCompleted>(&event.value);
        if (done && done->completion.id() == id) found = done->completion;
      }
      return found.has_value();
    }, 3000);
    return found;
  }

  bool presentationHas(const std::string& call) const {
    const auto calls = presentation->callsSnapshot();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  std::vector<TamselResidentCoordinatorEvent> eventsSnapshot() const {
    std::lock_guard lock(mutex);
    return events;
  }
  template <class Kind>
  std::vector<Kind> eventsOf() const {
    std::vector<Kind> found;
    for (const auto& event : eventsSnapshot())
      if (const auto* kind = std::get_if<Kind>(&event.value)) found.push_back(*kind);
    return found;
  }
  std::vector<std::string> take(std::vector<std::string>& list) {
    std::lock_guard lock(mutex);
    return std::exchange(list, {});
  }
  void note(std::vector<std::string>& list, std::string what) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(what));
  }
  double uptime() const { return world.uptime(); }

  platform::testing::TempFolder folder{"coordinator"};
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(100)}};
  platform::ManualClock guardClock;  // never moves: the tap's guard never sees a stalled main thread
  platform::sim::DeskWorld world{clock};
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  platform::event_tap::EventTapsMemory taps{world, pid, [this](std::function<void()> work) { queue.async(std::move(work)); }};
  platform::accessibility::AccessibilityMemory accessibility{world, pid};
  platform::accessibility::WorkspaceMemory workspace{world};
  platform::session::RecordingNotificationCenter notifications;
  std::int32_t editor = world.launchApplication("org.example.editor", "Editor");
  std::int64_t window = *world.addWindow(editor, "Draft", {0, 0, 600, 400});
  std::int64_t draft = *world.addField(window, {});
  std::int32_t other = world.launchApplication("org.example.other", "Other");
  std::int64_t otherField = *world.addField(*world.addWindow(other, "Notes", {0, 0, 300, 200}), {});
  std::shared_ptr<platform::UserDefaults> settings;
  HeldAccessibility fieldReads{accessibility};  // what the coordinator's field reads go through
  field::AXContext ax{fieldReads, workspace, field::FieldLog{}};

  platform::MemoryAudioDevices* devices = nullptr;
  std::unique_ptr<platform::AudioDeviceCatalog> catalog;
  std::unique_ptr<capture::DeviceCatalog> inputs;
  platform::NullAudioOutput output;
  std::shared_ptr<capture::AudioEngine> audio;
  LockedVolume volume{0.8f};
  std::vector<float> speechBlock = speech(1600);
  std::vector<float> silenceBlock = silence(1024);

  capture::KeyboardOwnership ownership{folder.path() / "state" / "keyboard-owner.lock", "org.tamsel.test"};
  capture::testing::LogRecord hotkeyLog;
  std::shared_ptr<capture::HotkeyMonitor> monitor;

  std::shared_ptr<ScriptedEngine> stt = std::make_shared<ScriptedEngine>();
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>();
  LogSink sink;
  reports::DictationRecorder recorder{sink.logs().text};
  bool imeEnabled = true;
  bool imeNeedsLogout = false;
  std::atomic<bool> imeConnected = true;  // the socket server has a live input method
  bool openBeforeInputMethod = false;  // the target was open before the input method started
  bool activatedSelection = false;     // the input method was selected by an activation
  platform::event_tap::EventTaps* postTo = nullptr;  // where the route-bound Return goes
  std::function<void()> onStep;  // runs at each step of drive() (a scripted peer answers there)

  mutable std::mutex mutex;
  std::vector<TamselResidentCoordinatorEvent> events;
  std::vector<std::string> cuesPlayed;
  std::vector<std::string> lessonsSeen;
  // Also told of each lesson event (on the main queue), when set.
  std::function<void(const LessonEvent&)> lessons;
  std::shared_ptr<ResidentDictationCoordinator> coordinator;
  bool stopped = false;
};

}  // namespace tamsel::app::coordination::testing
