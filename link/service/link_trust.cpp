#include "link/service/link_trust.h"

namespace tamsel::link {

bool MacLinkTrust::contains(const EndpointID& id) const {
  std::lock_guard lock(lock_);
  return icloud_.contains(id);
}

void MacLinkTrust::replace(const std::vector<EndpointID>& phones) {
  std::lock_guard lock(lock_);
  icloud_ = {phones.begin(), phones.end()};
}

std::vector<EndpointID> MacLinkTrust::phones() const {
  std::lock_guard lock(lock_);
  return {icloud_.begin(), icloud_.end()};
}

}  // namespace tamsel::link
