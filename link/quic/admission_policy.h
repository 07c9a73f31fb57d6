#pragma once
// Who a node lets in: the allowlist of paired endpoint ids and the pairing window, behind one lock
// that is held only for a lookup or a replacement. Every incoming connection and each of its streams
// is checked against the current state.
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_set>

#include "link/transport/endpoint_id.h"

namespace tamsel::link::quic {

struct Admission {
  bool allowlisted = false;
  bool allowed = false;
  bool operator==(const Admission&) const = default;
};

class AdmissionPolicy {
 public:
  // Replaces the allowlist with the entries (32 bytes each) that are Ed25519 keys; others are skipped
  // with a warning, duplicates collapse.
  void replaceAllowlist(std::span<const std::uint8_t> entries);
  void setPairingOpen(bool open);
  // On the allowlist: allowlisted and allowed; otherwise allowed only while pairing is open.
  Admission check(const EndpointID& peer) const;

 private:
  mutable std::mutex lock_;
  std::unordered_set<EndpointID> allowlist_;
  bool pairingOpen_ = false;
};

// A peer in log events: the first 5 bytes of its endpoint id in hexadecimal.
inline std::string remoteField(const EndpointID& peer) { return peer.shortText(); }

}  // namespace tamsel::link::quic
