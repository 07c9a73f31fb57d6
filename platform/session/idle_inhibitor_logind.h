#pragma once
// Idle inhibitions from logind (org.freedesktop.login1.Manager.Inhibit with what "idle" and mode
// "block", on the system bus). logind holds the inhibitor while the file descriptor it answers with
// stays open: the handle closes it when it goes, or as soon as the answer arrives when the handle
// went first. The call is made on the bus thread and never waited for; without a system bus, or
// when logind does not answer or refuses, an inhibition holds nothing and the reason is logged.
#include <memory>
#include <string>

#include "platform/session/idle_inhibitor.h"
#include "platform/session/system_bus.h"

namespace tamsel::platform::session {

inline constexpr const char* logindName = "org.freedesktop.login1";
inline constexpr const char* logindPath = "/org/freedesktop/login1";
inline constexpr const char* logindManagerInterface = "org.freedesktop.login1.Manager";

class LogindIdleInhibitor final : public IdleInhibitor {
 public:
  // `who` names the program to logind ("Tamsel"); a null bus makes every inhibition hold nothing.
  LogindIdleInhibitor(std::shared_ptr<SystemBus> bus, std::string who);
  std::unique_ptr<IdleInhibition> inhibit(std::string_view reason) override;

 private:
  std::shared_ptr<SystemBus> bus_;
  std::string who_;
};

}  // namespace tamsel::platform::session
