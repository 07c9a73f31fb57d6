#pragma once
// The one place where the program binds its resident dictation coordinator to the runtime. This
// build has no dictation coordinator yet: NullCoordinator stands in, serves no dictation key and no
// command, and says so once when it starts.
#include <functional>
#include <string_view>

#include "app/runtime/resident_coordinator.h"
#include "platform/async/main_actor.h"

namespace tamsel::app {

class NullCoordinator final : public ResidentCoordinator {
 public:
  static constexpr std::string_view unavailableLine =
      "Dictation coordinator is not part of this build; no dictation key is watched";
  static constexpr std::string_view commandRefusal = "the dictation coordinator is not part of this build";

  // `log` gets the one line at start.
  NullCoordinator(platform::async::MainActor& main, std::function<void(std::string_view)> log);

  platform::async::Async<void> start() override;
  platform::async::Async<void> stop() override;
  void takeKeyboardOutOfPlay() override {}

  platform::async::Async<StateResult> selectAudioDevice(std::optional<std::string> uid) override;
  platform::async::Async<StateResult> setActivePack(std::optional<std::string> id) override;
  platform::async::Async<StateResult> switchPack() override;
  platform::async::Async<TamselResidentRuntimeState> requestMicrophonePermission() override;
  platform::async::Async<TamselResidentRuntimeState> requestAccessibilityPermission() override;
  void setInputMonitoring(bool) override {}
  void runInputCheck(std::uint32_t) override {}
  std::optional<TamselManagedSessionStart> startManagedDictation() override { return std::nullopt; }
  void beginFinalizing(const platform::Uuid&, bool) override {}
  void beginTerminating(const platform::Uuid&, bool) override {}
  platform::async::Task<void> scheduleEnd(const platform::Uuid& session, DictationEndAction action) override;
  HotkeyState<platform::Uuid> hotkeyState() const override { return HotkeyState<platform::Uuid>::idle(); }
  bool inputMonitoring() const override { return false; }
  bool audioEngineIsWarm() const override { return false; }
  void startEcho() override {}
  void stopEcho() override {}

 private:
  platform::async::MainActor& main_;
  std::function<void(std::string_view)> log_;
};

// The coordinator factory the program gives the runtime (`log`: the text log's "APP" lines).
CoordinatorFactory programCoordinatorFactory(platform::async::MainActor& main,
                                             std::function<void(std::string_view)> log);

}  // namespace tamsel::app
