#include "app/app/coordinator_binding.h"

#include <memory>
#include <utility>

namespace tamsel::app {

using platform::async::Async;

NullCoordinator::NullCoordinator(platform::async::MainActor& main, std::function<void(std::string_view)> log)
    : main_(main), log_(std::move(log)) {}

Async<void> NullCoordinator::start() {
  log_(unavailableLine);
  co_return;
}

Async<void> NullCoordinator::stop() { co_return; }

Async<RuntimeCoordinator::StateResult> NullCoordinator::selectAudioDevice(std::optional<std::string>) {
  co_return std::unexpected(Failure{std::string(commandRefusal)});
}

Async<RuntimeCoordinator::StateResult> NullCoordinator::setActivePack(std::optional<std::string>) {
  co_return std::unexpected(Failure{std::string(commandRefusal)});
}

Async<RuntimeCoordinator::StateResult> NullCoordinator::switchPack() {
  co_return std::unexpected(Failure{std::string(commandRefusal)});
}

Async<TamselResidentRuntimeState> NullCoordinator::requestMicrophonePermission() {
  co_return TamselResidentRuntimeState{};
}

Async<TamselResidentRuntimeState> NullCoordinator::requestAccessibilityPermission() {
  co_return TamselResidentRuntimeState{};
}

platform::async::Task<void> NullCoordinator::scheduleEnd(const platform::Uuid&, DictationEndAction) {
  // No session is ever started here, so there is nothing to end.
  return platform::async::spawn(main_.executor(), []() -> Async<void> { co_return; });
}

CoordinatorFactory programCoordinatorFactory(platform::async::MainActor& main,
                                             std::function<void(std::string_view)> log) {
  return [&main, log = std::move(log)](CoordinatorParts) -> std::shared_ptr<ResidentCoordinator> {
    return std::make_shared<NullCoordinator>(main, log);
  };
}

}  // namespace tamsel::app
