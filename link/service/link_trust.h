#pragma once
// MacLinkTrust: the endpoint ids that the device directory lists as this computer's phones, which the
// protocol server's admission reads on connection threads while the link service replaces them on the
// main actor. One lock guards every read and write.
#include <mutex>
#include <set>
#include <vector>

#include "link/transport/endpoint_id.h"

namespace tamsel::link {

class MacLinkTrust {
 public:
  bool contains(const EndpointID& id) const;
  // The phones now listed, in place of the earlier ones.
  void replace(const std::vector<EndpointID>& phones);
  // The phones in id order (the node's allowlist).
  std::vector<EndpointID> phones() const;

 private:
  mutable std::mutex lock_;
  std::set<EndpointID> icloud_;
};

}  // namespace tamsel::link
