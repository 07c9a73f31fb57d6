#include "app/app/dictation_key_command.h"

#include <iostream>

#include "app/app/command_usage.h"
#include "common/tamsel_identity.h"
#include "platform/event_tap/key_trigger_service.h"

namespace tamsel::app {

std::optional<int> runDictationKeyIfRequested(std::span<const std::string> arguments) {
  if (arguments.size() < 2 || arguments[1] != "dictation-key") return std::nullopt;
  auto action = arguments.size() == 3 ? platform::event_tap::parseKeyTriggerAction(arguments[2]) : std::nullopt;
  if (!action) {
    printCommandUsage(std::cerr, "dictation-key");
    return 2;
  }
  auto bus = platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(5));
  if (!bus) {
    std::cerr << "Tamsel dictation-key: no session bus\n";
    return 1;
  }
  const auto name = platform::event_tap::keyTriggerName(common::TamselIdentity::appBundleID());
  if (auto called = platform::event_tap::KeyTriggerService::call(*bus, name, *action); !called) {
    std::cerr << "Tamsel dictation-key: " << called.error().description() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tamsel::app
