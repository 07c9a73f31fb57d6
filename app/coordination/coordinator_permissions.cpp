// ResidentDictationCoordinator: the permission requests. On Linux neither shows a prompt: the
// microphone is granted when its source opens and reads, Accessibility when the bus is reachable.
#include "app/coordination/resident_coordinator.h"

namespace tamsel::app::coordination {

using platform::async::Async;

Async<TamselResidentRuntimeState> ResidentDictationCoordinator::requestMicrophonePermission() {
  co_await setup_.main.enter();
  auto self = shared_from_this();
  (void)capture::AudioEngine::requestPermission();
  co_return co_await runtimeState_.publish(true);
}

Async<TamselResidentRuntimeState> ResidentDictationCoordinator::requestAccessibilityPermission() {
  co_await setup_.main.enter();
  auto self = shared_from_this();
  // Only trust present at the moment of the request starts the tap; a later grant waits for a refresh.
  if (setup_.hotkeyMonitor && setup_.accessibility.isProcessTrusted()) setup_.hotkeyMonitor->start();
  co_return co_await runtimeState_.publish(true);
}

}  // namespace tamsel::app::coordination
