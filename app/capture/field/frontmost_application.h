#pragma once
// The process id of the application the system reported active last, kept from the workspace's
// activation notices so that callers polling many times a second never ask the workspace.
// Main thread: the observer is installed on the first read, with its notices delivered on
// `mainQueue`, and stays until this object goes.
#include <cstdint>
#include <optional>

#include "platform/accessibility/workspace.h"
#include "platform/session/notification.h"

namespace tamsel::app::field {

class FrontmostApplication {
 public:
  FrontmostApplication(platform::accessibility::Workspace& workspace, platform::session::DeliveryQueue mainQueue)
      : workspace_(workspace), mainQueue_(std::move(mainQueue)) {}
  ~FrontmostApplication();
  FrontmostApplication(const FrontmostApplication&) = delete;
  FrontmostApplication& operator=(const FrontmostApplication&) = delete;

  // The first read seeds the cache from the workspace; later reads only read it. A notice that
  // names no application empties it until the next activation.
  std::optional<std::int32_t> processIdentifier();

 private:
  platform::accessibility::Workspace& workspace_;
  platform::session::DeliveryQueue mainQueue_;
  std::optional<platform::session::ObserverToken> observer_;
  std::optional<std::int32_t> cachedPID_;
};

}  // namespace tamsel::app::field
