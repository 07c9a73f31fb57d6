#pragma once
// ResidentCoordinatorAdapter: the resident dictation coordinator as the runtime holds it. Forwards
// each runtime command to the coordinator; sessions are named by id, and an id that is not the
// key state's session is not acted on.
#include <memory>

#include "app/coordination/resident_coordinator.h"
#include "app/runtime/resident_coordinator.h"

namespace tamsel::app::coordination {

class ResidentCoordinatorAdapter final : public ResidentCoordinator {
 public:
  explicit ResidentCoordinatorAdapter(std::shared_ptr<ResidentDictationCoordinator> coordinator);

  platform::async::Async<void> start() override;
  platform::async::Async<void> stop() override;
  void takeKeyboardOutOfPlay() override;

  platform::async::Async<StateResult> selectAudioDevice(std::optional<std::string> uid) override;
  platform::async::Async<StateResult> setActivePack(std::optional<std::string> id) override;
  platform::async::Async<StateResult> switchPack() override;
  platform::async::Async<TamselResidentRuntimeState> requestMicrophonePermission() override;
  platform::async::Async<TamselResidentRuntimeState> requestAccessibilityPermission() override;
  void setInputMonitoring(bool on) override;
  void runInputCheck(std::uint32_t seconds) override;
  std::optional<TamselManagedSessionStart> startManagedDictation() override;
  void beginFinalizing(const platform::Uuid& session, bool submitPending) override;
  void beginTerminating(const platform::Uuid& session, bool keepTarget) override;
  platform::async::Task<void> scheduleEnd(const platform::Uuid& session, DictationEndAction action) override;
  HotkeyState<platform::Uuid> hotkeyState() const override;
  bool inputMonitoring() const override;
  bool audioEngineIsWarm() const override;
  void startEcho() override;
  void stopEcho() override;

  ResidentDictationCoordinator& coordinator() { return *coordinator_; }

 private:
  // The key state's session when it has this id.
  ResidentDictationCoordinator::SessionRef held(const platform::Uuid& id) const;

  std::shared_ptr<ResidentDictationCoordinator> coordinator_;
  std::shared_ptr<capture::AudioEngine> audio_;
  platform::async::MainActor& main_;
};

}  // namespace tamsel::app::coordination
