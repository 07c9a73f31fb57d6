#pragma once
// ResidentDictationCoordinator: the application's one dictation controller. It turns the dictation
// key's gestures (it is the key tap's handler) into sessions and scheduled ends, starts and stops
// with the runtime, loads the model, keeps its runtime policy fresh and reports everything to the
// runtime as coordinator events.
//
// Threads: every operation, and every task it starts, runs on the main actor and holds the
// coordinator weakly; each session runs on its own executor and reaches the coordinator only
// through main-actor tasks (and the completion stream). Timers sleep on the injected clock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/capture_handoff.h"
#include "app/capture/field/focused_field_context.h"
#include "app/capture/field/atspi_geometry.h"
#include "app/capture/field/frontmost_application.h"
#include "app/capture/hotkey_handling.h"
#include "app/capture/hotkey_monitor.h"
#include "app/bridge/tamsel_ipc_server_delegate.h"
#include "app/coordination/coordinator_engine.h"
#include "app/coordination/coordinator_runtime_state.h"
#include "app/coordination/presentation_observation.h"
#include "app/coordination/resident_preferences.h"
#include "app/coordination/session.h"
#include "app/coordination/session_presentations.h"
#include "app/coordination/volume_ducker.h"
#include "app/onboarding/lesson_event.h"
#include "app/runtime_records/hotkey_state.h"
#include "app/runtime_records/resident_coordinator_event.h"
#include "ime-model/route/late_submit_decision_gate.h"
#include "platform/accessibility/workspace.h"
#include "platform/async/async_stream.h"
#include "platform/async/continuation.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"
#include "platform/event_tap/event_tap.h"
#include "platform/session/distributed_notification_center.h"
#include "platform/session/notification_center.h"

namespace tamsel::platform {
class OutputVolume;
class AudioOutput;
}

namespace tamsel::app::coordination {

using app::LessonEvent;

// The file "dictation-live" in the app-group container: present, holding the process id and a line
// feed, exactly while a dictation session is live. Nothing in the system reads it. The coordinator
// writes it on its own queue, in order: the write's fsyncs take a second on a busy disk, and on the
// main thread they held up the key-down that starts a dictation (and the key's tap behind it).
namespace LiveDictationMarker {
std::optional<std::filesystem::path> url();
// Writes atomically (temporary file, rename) or removes; failures are ignored.
void set(const std::optional<std::filesystem::path>& url, bool live, std::int32_t pid);
}  // namespace LiveDictationMarker

class ResidentDictationCoordinator final : public capture::HotkeyHandling,
                                           public bridge::TamselIPCServerDelegate,
                                           public std::enable_shared_from_this<ResidentDictationCoordinator> {
 public:
  using EventSink = std::function<void(TamselResidentCoordinatorEvent)>;

  // The cues the key path plays (SoundEffects in the program); the start cue answers its length in
  // seconds, 0 when nothing played.
  struct Cues {
    std::function<double()> recordingStarted = [] { return 0.0; };
    std::function<void()> commit = [] {};
    std::function<void()> commitSubmit = [] {};
    std::function<void()> cancel = [] {};
    std::function<void()> startFailure = [] {};
  };
  // The input method as the key path asks after it (the installation's state) and the socket
  // server the coordinator starts serving.
  struct InputMethod {
    std::function<bool()> isEnabled = [] { return true; };
    std::function<bool()> refreshState = [] { return true; };  // reads the state again; true when enabled
    std::function<bool()> needsLogout = [] { return false; };
    // Becomes the server's delegate and starts it; stops being its delegate.
    std::function<void()> serve = [] {};
    std::function<void()> stopServing = [] {};
    // Selects the input method for a new route; its answer is not used.
    std::function<platform::async::Async<bool>()> activate;
    // For the route's report: whether an application open since before the input method started
    // needs reopening, how the previous input-method process ended, and forgetting the selection
    // (true when there was one) so that the next activation selects again.
    std::function<bool(const platform::accessibility::RunningApplication&)> needsReopening =
        [](const platform::accessibility::RunningApplication&) { return false; };
    std::function<std::string()> previousExit = [] { return std::string("none"); };
    std::function<bool()> forgetActivation = [] { return false; };
  };

  struct Setup {
    platform::async::MainActor& main;
    platform::Clock& clock;  // the continuous clock: every timer and the stop's limits
    std::shared_ptr<capture::AudioEngine> audioEngine;
    std::shared_ptr<CoordinatorEngine> engine;
    std::shared_ptr<bridge::TextPresentation> presentation;  // the input-method client
    std::shared_ptr<capture::HotkeyMonitor> hotkeyMonitor;
    std::shared_ptr<platform::UserDefaults> defaults;  // the app-group suite
    EventSink eventSink;
    // What every session shares (the audio engine and the transcription service included).
    Session::Services sessionServices;
    platform::accessibility::Workspace& workspace;
    platform::accessibility::Accessibility& accessibility;  // trust
    field::AXContext& ax;
    platform::session::NotificationCenter& notifications;  // the application's own centre
    platform::OutputVolume& outputVolume;
    const capture::DeviceCatalog& deviceCatalog;
    bool canary = false;
    // Capture authorisation: authorised once the capture source opens and reads.
    std::function<CaptureAuthorizationStatus()> microphoneStatus;
    std::function<std::optional<std::filesystem::path>()> installedIMEURL = [] { return std::nullopt; };
    std::function<bool()> imeConnected = [] { return false; };
    Cues cues;
    InputMethod inputMethod;
    std::function<void(const LessonEvent&)> lessons = [](const LessonEvent&) {};
    // Whether the onboarding's listening step dictates into this application: its dictations then go
    // to a SetupPresentation instead of the input method.
    std::function<bool()> setupHearing = [] { return false; };
    // Whether the key window's first responder is a sealed text view that records for reports: a
    // dictation into this application then records for a report.
    std::function<bool()> firstResponderRecordsForReport = [] { return false; };
    // The caret and outline of the key window's focused own text view (bottom-left space); none
    // when the focus is not one.
    std::function<std::optional<field::AXFieldGeometry>()> ownTextViewGeometry = [] { return std::nullopt; };
    // Its selection while this application is active; none without one.
    std::function<std::optional<field::AXSelection>()> ownTextViewSelection = [] { return std::nullopt; };
    std::optional<std::string> ownBundleID;
    // The text log ("APP") and the unified channel "org.tamsel.service" / "ManagedDictation".
    SessionLogs logs;
    // Where the route-bound Return is posted; none posts nothing.
    platform::event_tap::EventTaps* eventTaps = nullptr;
    // Device and pack commands, permissions, input check and the live marker.
    platform::AudioOutput* playbackOutput = nullptr;  // the input check's playback; none plays nothing
    // Where "dictation-live" lives (the app-group container); none disables the marker.
    std::function<std::optional<std::filesystem::path>()> liveMarkerURL = [] { return LiveDictationMarker::url(); };
    std::int32_t processIdentifier = 0;
    // The automation hook (canary builds): the session bus's notifications between this user's
    // processes, and its switch-on marker in the private runtime folder.
    platform::session::DistributedNotificationCenter* distributedNotifications = nullptr;
    std::function<std::optional<std::filesystem::path>()> harnessMarkerURL = defaultHarnessMarkerURL;
  };
  static std::optional<std::filesystem::path> defaultHarnessMarkerURL();
  static constexpr std::string_view harnessDictateNotification = "org.tamsel.harness.dictate";
  static constexpr std::string_view harnessReadinessRequestNotification = "org.tamsel.harness.readiness-request";
  static constexpr std::string_view harnessReadinessStatusNotification = "org.tamsel.harness.readiness-status";
  static constexpr std::string_view harnessDoneNotification = "org.tamsel.harness.done";
  static constexpr auto harnessAnswerDelay = std::chrono::milliseconds(300);

  static constexpr auto pushToTalkDelay = std::chrono::milliseconds(300);
  static constexpr auto maximumDuration = std::chrono::seconds(300);
  static constexpr auto finalizingLimit = std::chrono::seconds(30);
  // How long a dictation's route waits for the focused field's answer (at the key's press, and when
  // the input method's session starts); a field that says nothing by then counts as a failed read:
  // not a password field, no context.
  static constexpr auto fieldAtPressLimit = std::chrono::seconds(2);
  static constexpr std::string_view listeningKey = "dictation.listening";
  static constexpr std::string_view modelNotReadyNotification = "org.tamsel.modelNotReady";
  static constexpr std::string_view inputMethodNeedsApprovalNotification = "org.tamsel.inputMethodNeedsApproval";
  static constexpr std::string_view dictationUndeliveredNotification = "org.tamsel.dictationUndelivered";
  // A dictation refused at the key's press because the focused field is a password field ("app").
  static constexpr std::string_view passwordFieldRefusedNotification = "org.tamsel.passwordFieldRefused";
  static constexpr std::string_view inputMethodNeedsAppRelaunchNotification = "org.tamsel.inputMethodNeedsAppRelaunch";
  static constexpr auto reopenWait = std::chrono::milliseconds(1500);
  static constexpr auto transcriptInterval = std::chrono::milliseconds(50);
  static constexpr std::string_view devicesChangedNotification = "org.tamsel.audio.devicesChanged";
  static constexpr std::string_view defaultPackID = "qwen3-asr-1.7b";

  // Main actor. Becomes the key tap's handler and starts reading the completion stream.
  static std::shared_ptr<ResidentDictationCoordinator> make(Setup setup);
  ResidentDictationCoordinator(const ResidentDictationCoordinator&) = delete;
  ResidentDictationCoordinator& operator=(const ResidentDictationCoordinator&) = delete;

  // Main actor, never fail: observers, policy, the tap, the first runtime state, the model load.
  platform::async::Async<void> start();
  // Main actor; bounded waits of at most about 1.65 s in all, with its "SHUTDOWN: coordinator" lines.
  platform::async::Async<void> stop();
  // How long the stop waits for the live marker's queued writes (two fsyncs; a stuck disk gives up).
  static constexpr auto liveMarkerLimit = std::chrono::milliseconds(500);
  // The quit's first step (main actor, synchronous): no new work, no runtime observation, no key
  // tap, the volume restored at once. stop() follows.
  void takeKeyboardOutOfPlay();
  // Returns once the live marker's queued writes are done (the stop waits for them too, up to
  // liveMarkerLimit).
  void waitForLiveMarker() const;
  // Ends once the writes queued on `queue` so far are done; holds nothing of the coordinator.
  static platform::async::Async<void> liveMarkerWritten(platform::SerialQueue queue);

  void refreshRuntimePolicy(std::string_view reason);
  platform::async::Async<TamselResidentRuntimeState> publishRuntimeState(bool force);
  void installWorkspaceObservers();
  void removeWorkspaceObservers();
  void installRuntimeListeners();
  void removeRuntimeListeners();
  // The application object's call when it becomes active.
  void applicationDidBecomeActive();
  void handleTargetApplicationTermination(std::optional<std::int32_t> processIdentifier);

  // The dictation key (main actor, inside the tap's callback).
  bool handleROptDown(bool shiftHeld, double at) override;
  bool handleROptUp(double at) override;
  bool handleRCmdDown() override;
  bool handleEscape(bool optionHeld) override;
  bool handleEnter(bool shiftHeld) override;
  bool claimsSubmitKeys() const override;
  void handleOtherKey(std::uint16_t keyCode) override;

  // What a scheduled end does to its session.
  // The hand-off kinds move live capture to the continuation at the drain point; when the session
  // never gets there, the end task's fallback starts the continuation's capture itself.
  struct SessionEndAction {
    enum class Kind { commit, commitAndHandOff, cancelAndHandOff, cancel, cancelAbandoningRoute, endAfterFocusLoss, abort };
    Kind kind = Kind::commit;
    bool submit = false;
    std::shared_ptr<capture::CaptureHandoff> handoff;
    static SessionEndAction commit(bool submit) { return {Kind::commit, submit, nullptr}; }
    static SessionEndAction commitAndHandOff(std::shared_ptr<capture::CaptureHandoff> handoff, bool submit) {
      return {Kind::commitAndHandOff, submit, std::move(handoff)};
    }
    static SessionEndAction cancelAndHandOff(std::shared_ptr<capture::CaptureHandoff> handoff) {
      return {Kind::cancelAndHandOff, false, std::move(handoff)};
    }
    static SessionEndAction cancel() { return {Kind::cancel, false, nullptr}; }
    static SessionEndAction cancelAbandoningRoute() { return {Kind::cancelAbandoningRoute, false, nullptr}; }
    static SessionEndAction endAfterFocusLoss() { return {Kind::endAfterFocusLoss, false, nullptr}; }
    static SessionEndAction abort() { return {Kind::abort, false, nullptr}; }
  };
  using SessionRef = std::shared_ptr<Session>;

  // Ending (main actor).
  void beginFinalizing(const SessionRef& session, bool submitPending);
  void beginTerminating(const SessionRef& session, bool keepTarget);
  void transitionToIdle(bool keepTarget);
  // Lets go of the finalizing session at once: its unsent text is kept for the user, then it aborts.
  void releaseFinalizing(SessionRef session, std::string_view why);  // a copy: it may be finalizingSession_
  // The session's one end task: a second call answers the first task and drops its action.
  platform::async::Task<void> scheduleEnd(const SessionRef& session, SessionEndAction action);
  void runAuxiliary(std::function<platform::async::Async<void>()> operation);
  // Keeps an already cancelled task tracked until it has finished, so that stop awaits it.
  void retire(platform::async::Task<void> task);

  // Launch (main actor).
  SessionRef makeSession(const TargetApp& target, capture::CaptureOrigin origin);
  // Without a predecessor (the key's press, a hands-free start) the focused field is read off the
  // main thread and the route waits for its answer (readFieldAtPress); a continuation's claim reads
  // it when it takes the route over (claimContinuationRoute).
  TamselManagedSessionStart launch(const SessionRef& session, const SessionRef& predecessor, bool inheritCaret);
  void restartMaximumDuration(const SessionRef& session);
  DictationGesture gestureState(const SessionRef& session) const;

  // Continuations (main actor). `converse` commits `session` (with submit) and goes on in a held
  // continuation for the same target; `follow` cancels it with its route abandoned, quietly, and goes
  // on for the application now in front. Either way the state is `locked` on the continuation, which
  // takes the live capture over without a gap.
  void converse(const SessionRef& session, bool submit);
  void follow(const SessionRef& session, std::string_view reason);
  // What both share once `next` is made: `session` becomes a predecessor, `next` is held, locked and
  // timed, and `session` ends with `end`, which hands its capture over.
  void continueIn(const SessionRef& session, const SessionRef& next, bool inheritCaret, SessionEndAction end);
  // Hands the route to a held continuation once its predecessor has completed, the target has
  // settled (150 ms, 250 ms in a terminal) and is in front again (checked every 100 ms).
  void claimContinuationRoute(const SessionRef& session, const SessionRef& predecessor);
  static constexpr auto continuationSettle = std::chrono::milliseconds(150);
  static constexpr auto terminalContinuationSettle = std::chrono::milliseconds(250);
  static constexpr auto frontmostPollInterval = std::chrono::milliseconds(100);
  bool continuationHeld(const platform::Uuid& id) const { return heldContinuations_.contains(id); }
  const std::vector<SessionRef>& conversePredecessors() const { return conversePredecessors_; }

  // Seen from outside (main actor).
  const HotkeyState<SessionRef>& hotkeyState() const { return hotkeyState_; }
  const SessionRef& finalizingSession() const { return finalizingSession_; }
  bool modelReady() const { return modelReady_; }
  bool isStopping() const { return isStopping_; }
  bool listening() const { return listening_; }
  bool hasEligibleInputDevice() const;
  const TamselResidentPreferences& preferences() const { return preferences_; }
  TamselServiceVolumeDucker& volumeDucker() { return volumeDucker_; }
  const std::set<platform::Uuid>& liveSessionIDs() const { return liveSessionIDs_; }
  bool hasSessionPresentations() const { return !sessionPresentations_.empty(); }
  // Device and pack commands, permissions and managed dictation (main actor). A failed command answers
  // its error's text; the runtime state it answers has been published.
  using CommandResult = std::expected<TamselResidentRuntimeState, std::string>;
  platform::async::Async<CommandResult> selectAudioDevice(std::optional<std::string> uid);
  platform::async::Async<CommandResult> setActivePack(std::optional<std::string> id);
  platform::async::Async<CommandResult> switchPack();
  platform::async::Async<TamselResidentRuntimeState> requestMicrophonePermission();
  platform::async::Async<TamselResidentRuntimeState> requestAccessibilityPermission();
  std::optional<TamselManagedSessionStart> startManagedDictation();
  // A new hands-free dictation for `target`: the gesture locked on it, the start cue, ducking, the
  // maximum duration, then the launch (the managed start and the automation hook share it).
  TamselManagedSessionStart startHandsFree(const TargetApp& target, const SessionRef& session);
  // A dictation is under way: a gesture, a finalizing session or predecessors.
  bool dictating() const;
  // dictating(), or a session still starting or ending.
  bool busy() const;

  // Input monitoring and the input check (main actor).
  void setInputMonitoring(bool on);
  bool inputMonitoring() const { return inputMonitoring_; }
  void runInputCheck(std::uint32_t seconds);
  bool inputCheckRunning() const { return inputCheckTask_.has_value(); }
  void playBackSetupDictation(const SessionRef& session);

  // Input device and warm policy (main actor).
  std::optional<capture::AudioEngine::DeviceChoice> inputDeviceChoice(const std::optional<std::string>& uid, bool force,
                                                                      std::string_view reason);
  void applyWarmPolicy(std::optional<capture::AudioEngine::DeviceChoice> choice);
  void applyDeferredDevicePolicyIfPossible();
  bool hasDeferredInputDeviceChange() const { return hasDeferredInputDeviceChange_; }
  const std::shared_ptr<capture::AudioEngine>& audioEngine() const { return setup_.audioEngine; }
  platform::async::MainActor& mainActor() const { return setup_.main; }

  // The automation hook (main actor).
  bool harnessInstalled() const { return !harnessObservers_.empty(); }
  void handleHarnessDictate(const platform::session::UserInfo& info);
  void handleHarnessReadiness(const platform::session::UserInfo& info);
  // For the completion handling: the session's final text, then its answer 0.3 s later (the text
  // recorded, else empty). Sessions the hook did not start have no answer.
  void recordHarnessTranscript(const platform::Uuid& id, std::string text);
  void answerHarnessRequest(const platform::Uuid& id);

  // Every task the coordinator still tracks (timers, start-ups, ends, auxiliary and retired tasks).
  std::size_t trackedTaskCount() const;
  // Whether any observer or listener is installed.
  bool observing() const;

  // The socket server's events about the input method (main actor, one at a time).
  void handleIMEDisconnected() override;
  void handleIMEGoingAway(std::uint32_t graceMs) override;
  void handleIMESessionStarted() override;
  void handleIMEClientActivated() override;
  void handleIMEContextLost(bool hadMarkedText, std::optional<std::int64_t> realizedUTF16) override;
  void handleIMEUserTyped() override;
  void handleIMECompositionRect(const bridge::CompositionRectangle& rect, const std::string& bundleID) override;
  void handleIMESubmitKey() override;
  void handleIMECancelKey() override;
  bool handleIMERouteReturnAuthorized(const platform::Uuid& operationID) override;
  void handleIMETerminalUncertain(const platform::Uuid& operationID, protocol::TamselIMETerminalOperation operation) override;
  // The session whose route the input method shows: the first converse predecessor, else the live
  // session, else the finalizing one.
  SessionRef imeRouteSession() const;

  // Presentation observation (main actor): the session's caret and levels loop; launch starts it
  // for a continuation at once, for any other session once its route was acknowledged.
  void startPresentationObservation(const SessionRef& session);
  const PresentationObservation& presentationObservation() const { return presentationObservation_; }

  // Completion handling (main actor): returns once the session's completion has been handled, at
  // once when it is not live or the coordinator stops.
  platform::async::Async<void> waitForCompletion(const platform::Uuid& id);
  // Whether any map, set or state of the coordinator still holds the session.
  bool keepsSession(const platform::Uuid& id) const;
  bool routeUnclaimed(const platform::Uuid& id) const { return unclaimedRoutes_.contains(id); }

 private:
  explicit ResidentDictationCoordinator(Setup setup);
  PresentationObservation::Reads observationReads();
  using Weak = std::weak_ptr<ResidentDictationCoordinator>;

  void emit(TamselResidentCoordinatorEvent::Value event) const;
  void info(std::string_view line) const { setup_.logs.info(line); }
  void text(std::string_view line) const { setup_.logs.write(line); }
  void setListening(bool on);
  void observe(const LessonEvent& event) const { setup_.lessons(event); }
  void startPendingTimer(const SessionRef& session);
  void deferredStart(const SessionRef& session, double cueLength);
  std::function<platform::async::Async<void>()> watchFinalizing(const SessionRef& session);
  bool targetIsFrontmost() const;
  TargetApp frontmostTarget() const;
  bool targetIsThisApplication(const TargetApp& target) const;
  void setLiveSessionIDs(std::set<platform::Uuid> ids);
  void applyReleasedPresentation(const platform::Uuid& id, bool commit, bool submit);
  platform::async::Async<void> runLaunchTask(SessionRef session, SessionRef predecessor);
  // The focused field of the session's target, read on the focus-read queue within
  // fieldAtPressLimit while the main actor goes on. A password field refuses the dictation (the
  // refusal's line, cue and notice; the session aborted, whatever its gesture has become) and
  // answers nothing; otherwise the field, its focus target kept for the session.
  platform::async::Async<std::optional<field::AXFocusedField>> readFieldAtPress(SessionRef session);
  // The focused field of `pid` read on the focus-read queue while the main actor goes on; none when
  // it gave no answer within fieldAtPressLimit (the line says so).
  platform::async::Async<std::optional<field::AXFocusedField>> readFieldWithin(std::optional<std::int32_t> pid);
  // Gives the focus back to `pid` on the focus-read queue, waiting fieldAtPressLimit at most (the
  // line says when it gave no answer by then).
  platform::async::Async<void> returnFocusWithin(std::int32_t pid, std::optional<field::AXFocusTarget> focus);

  // Seams the device policy and the automation hook fill in.
  void refreshDevicePolicy(std::string_view reason);
  void installTestHarnessHookIfEnabled();

  // Device and pack commands, input check and device policy.
  using PackOperation = std::function<platform::async::Async<std::expected<std::optional<std::string>, std::string>>()>;
  platform::async::Async<CommandResult> reconfigureModel(PackOperation operation);
  void publishInputLevel();
  platform::async::Async<void> runInputCheckTask(std::uint32_t seconds);
  // Plays 16 kHz mono samples; true once they were heard to the end.
  static platform::async::Async<bool> playBack(platform::AudioOutput* output, std::vector<float> samples);
  std::set<std::string> lastInputDeviceUIDs_;
  std::optional<std::string> deferredInputDeviceUID_;
  bool hasDeferredInputDeviceChange_ = false;
  bool inputMonitoring_ = false;
  std::optional<platform::async::Task<void>> inputLevelTimer_;
  std::optional<platform::async::Task<void>> inputCheckTask_;
  // The automation hook.
  bool harnessReady() const;
  void removeTestHarnessHook();
  std::vector<platform::session::ObserverToken> harnessObservers_;
  std::map<platform::Uuid, std::function<void(std::string)>> harnessDoneHandlers_;
  std::map<platform::Uuid, std::string> completedHarnessTranscripts_;

  Setup setup_;
  TamselResidentPreferences preferences_;
  TamselServiceVolumeDucker volumeDucker_;
  platform::SerialQueue liveMarkerQueue_{"org.tamsel.live-marker"};
  CoordinatorRuntimeState runtimeState_;
  SessionPresentations sessionPresentations_;
  // The focused field's geometry for presentation observation, read on its caret-read queue.
  field::FrontmostApplication frontmost_;
  field::AXGeometry geometry_;
  PresentationObservation presentationObservation_;

  std::optional<platform::async::AsyncStream<platform::Uuid>::Continuation> completionContinuation_;
  std::optional<platform::async::Task<void>> completionTask_;
  std::optional<platform::async::Task<void>> runtimeObservationTask_;
  HotkeyState<SessionRef> hotkeyState_;
  std::optional<TargetApp> targetApp_;
  SessionRef finalizingSession_;
  std::map<platform::Uuid, ime_model::LateSubmitDecisionGate> lateSubmitGates_;
  std::vector<SessionRef> conversePredecessors_;
  std::set<platform::Uuid> heldContinuations_;
  std::set<platform::Uuid> quietEnds_;  // ended by follow: their cancel plays no cue
  std::set<platform::Uuid> liveSessionIDs_;
  std::optional<platform::async::Task<void>> pendingTimer_;
  double holdDownTimestamp_ = 0;
  std::optional<platform::async::Task<void>> maximumDurationTask_;
  std::map<platform::Uuid, field::AXFocusTarget> sessionFocusTargets_;
  // A commit's focus return to its target, on the focus-read queue; the commit's text waits for it.
  std::map<platform::Uuid, platform::async::Task<void>> focusReturns_;
  std::map<platform::Uuid, platform::async::Task<void>> sessionStartupTasks_;
  std::map<platform::Uuid, platform::async::Task<void>> sessionEndTasks_;
  std::map<platform::Uuid, platform::async::Task<void>> auxiliaryTasks_;
  bool consumeNextROptUp_ = false;
  bool modelReady_ = false;
  bool isStopping_ = false;
  bool listening_ = false;
  std::vector<platform::session::ObserverToken> workspaceObservers_;
  std::optional<platform::session::ObserverToken> audioDeviceListener_;
  std::optional<platform::UserDefaults::Observation> defaultsObserver_;

  // Route events: a route state change sent once; re-sending a route and marking it active.
  void updateRouteState(const platform::Uuid& id, SessionRouteState state);
  // Sends the route again with the field's context, read off the main actor (readFieldWithin).
  void reactivateRoute(const SessionRef& session, std::optional<std::int32_t> pid);

  // Transcript observation: one sampling task per live session and the latest live text of each.
  void startTranscriptObservation(const SessionRef& session);
  std::map<platform::Uuid, platform::async::Task<void>> transcriptTasks_;
  std::map<platform::Uuid, std::string> liveTextBySession_;

  // The launch's route: its report, the routes that bound no client yet and their reopen wait.
  void reportRoute(const SessionRef& session, const std::optional<std::string>& bound);
  std::set<platform::Uuid> unclaimedRoutes_;

  // Completion handling: the drain's per-session cleanup and the waiters it wakes.
  void handleCompletion(const platform::Uuid& id);
  void resumeAllCompletionWaiters();
  std::map<platform::Uuid, platform::async::WaiterList<void>> completionWaiters_;
};

}  // namespace tamsel::app::coordination
