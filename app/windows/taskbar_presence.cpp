#include "app/windows/taskbar_presence.h"

#include <string>

namespace tamsel::app::windows {

void TaskbarPresence::set(Policy policy) {
  if (policy == policy_) return;
  policy_ = policy;
  ++changes_;
  log_.info("activation policy " + std::string(name(policy)));
}

}  // namespace tamsel::app::windows
