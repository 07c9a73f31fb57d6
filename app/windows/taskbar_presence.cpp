#include "app/windows/activation_policy.h"

#include <string>

namespace tamsel::app::windows {

void ActivationPolicy::set(Policy policy) {
  if (policy == policy_) return;
  policy_ = policy;
  ++changes_;
  log_.info("activation policy " + std::string(name(policy)));
}

}  // namespace tamsel::app::windows
