#pragma once
// RuntimeFacade: the user interface's one view of the dictation runtime, on the main thread. It
// keeps the last snapshot, applies every runtime event to it, turns the passing signals (input
// level, microphone check, dictation key) into callbacks, hands each user-interface request over
// once and acknowledges it, and offers one wrapper per command the interface sends. Every snapshot
// change is announced by onProjectionChange and by "org.tamsel.stateChanged" on the notification
// centre; snapshot observers are told only when the stored value differs.
//
// Threads: everything here runs on the main actor, callbacks included, synchronously inside the
// step that causes them. Held in a shared_ptr: its tasks hold it weakly.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/runtime/dictation_runtime_backend.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/logger.h"
#include "platform/session/notification_center.h"

namespace tamsel::app {

class RuntimeFacade : public std::enable_shared_from_this<RuntimeFacade> {
 public:
  // The application state's stateChangedNotification: something the status item shows changed.
  static constexpr std::string_view stateChangedNotification = "org.tamsel.stateChanged";

  using CommandResult = std::expected<void, RuntimeCommandError>;

  RuntimeFacade(std::shared_ptr<DictationRuntimeBackend> backend, platform::async::MainActor& main,
                platform::session::NotificationCenter& notifications);
  // Cancels the reading of the backend's events, which holds the backend and would otherwise wait
  // on for the next event.
  ~RuntimeFacade();
  RuntimeFacade(const RuntimeFacade&) = delete;
  RuntimeFacade& operator=(const RuntimeFacade&) = delete;

  // Attaches to the backend and follows its events; a second call does nothing. Main thread.
  void start();

  // The projection: none until the first attach completes, present ever after.
  const std::optional<RuntimeSnapshot>& snapshot() const { return snapshot_; }

  // Observation of `snapshot`: `observer` runs after each store that changes its value.
  std::uint64_t observeSnapshot(std::function<void()> observer);
  void removeSnapshotObserver(std::uint64_t token);

  // Starts a dictation of the caller's own; the session is in the snapshot (last) and
  // onProjectionChange has run before it is handed back.
  platform::async::Async<std::expected<DictationSession, RuntimeCommandError>> startManagedDictation();

  // One wrapper per command the interface sends; the runtime's answer comes later as events.
  platform::async::Async<CommandResult> finishManagedDictation(DictationSessionID id);
  platform::async::Async<CommandResult> setInputEcho(bool on);
  platform::async::Async<CommandResult> setInputMonitoring(bool on);
  platform::async::Async<CommandResult> selectAudioDevice(std::optional<std::string> uid);
  platform::async::Async<CommandResult> requestMicrophonePermission();
  platform::async::Async<CommandResult> requestAccessibilityPermission();
  platform::async::Async<CommandResult> reloadActivePack();
  platform::async::Async<CommandResult> switchPack();

  // Main-thread callbacks the owner may replace at any time; absent ones are skipped.
  std::function<void(RuntimeFacade&)> onProjectionChange;
  std::function<void(const UserInterfaceActionRequest&)> onUserInterfaceAction;
  std::function<void(float level, float peak, float loudness)> onInputLevel;
  std::function<void(InputCheckPhase)> onInputCheck;
  std::function<void(bool down)> onHotkey;

  // While an acknowledgement runs for this request id (tests look at it).
  bool isAcknowledging(const platform::Uuid& id) const { return acknowledgementTasks_.contains(id); }

 private:
  platform::async::Async<CommandResult> send(RuntimeCommand::Value command);
  // The observing setter: observers are told only when the value changes.
  void storeSnapshot(RuntimeSnapshot snapshot);
  void announce();
  // True for a snapshot event.
  bool apply(const RuntimeEvent& event);
  void upsert(const DictationSession& session);
  void deliver(const std::vector<UserInterfaceActionRequest>& requests);
  void acknowledged(const platform::Uuid& id, bool succeeded);

  std::shared_ptr<DictationRuntimeBackend> backend_;
  platform::async::MainActor& main_;
  platform::session::NotificationCenter& notifications_;
  platform::Logger log_;

  std::optional<RuntimeSnapshot> snapshot_;
  std::optional<platform::async::Task<void>> updatesTask_;
  std::set<platform::Uuid> deliveredActionIDs_;
  std::map<platform::Uuid, platform::async::Task<void>> acknowledgementTasks_;
  std::map<std::uint64_t, std::function<void()>> snapshotObservers_;
  std::uint64_t nextObserverToken_ = 1;
};

}  // namespace tamsel::app
