#include "link/quic/admission_policy.h"

#include "link/quic/ed25519_point.h"
#include "link/quic/log_forwarding.h"

namespace tamsel::link::quic {

void AdmissionPolicy::replaceAllowlist(std::span<const std::uint8_t> entries) {
  constexpr std::size_t idBytes = 32;
  std::unordered_set<EndpointID> allowlist;
  for (std::size_t at = 0; at + idBytes <= entries.size(); at += idBytes) {
    const auto entry = entries.subspan(at, idBytes);
    if (!isEd25519Point(entry)) {
      emitLog(LogLevel::warn, "tamsel_link::ffi", "ignoring invalid allowlist entry",
              {{"error", "not a point on the Ed25519 curve"}});
      continue;
    }
    allowlist.insert(*EndpointID::fromBytes(entry));
  }
  emitLog(LogLevel::info, logTarget, "allowlist replaced", {{"count", allowlist.size()}});
  std::lock_guard lock(lock_);
  allowlist_.swap(allowlist);
}

void AdmissionPolicy::setPairingOpen(bool open) {
  emitLog(LogLevel::info, logTarget, "pairing window", {{"open", open}});
  std::lock_guard lock(lock_);
  pairingOpen_ = open;
}

Admission AdmissionPolicy::check(const EndpointID& peer) const {
  std::lock_guard lock(lock_);
  const bool listed = allowlist_.contains(peer);
  return {listed, listed || pairingOpen_};
}

}  // namespace tamsel::link::quic
