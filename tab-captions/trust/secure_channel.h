#pragma once
// The sealed application channel a successful handshake opens: one AES-GCM key per direction and
// the sequence number of the next frame each way. A value: its owner keeps exactly one copy and
// stores it back after every seal and open (a stale copy would reuse sequence numbers). Sealed
// units carry no header: ciphertext and tag only, one per transport message, in order.
#include <cstdint>
#include <expected>

#include "tab-captions/trust/trust.h"

namespace tamsel::tab_captions {

class SecureChannel {
 public:
  // Each direction stops after this many frames: there is no rekeying.
  static constexpr std::uint64_t sequenceLimit = std::uint64_t{1} << 48;

  // The handshake makes channels with both counters at 0; tests start them near the limit.
  SecureChannel(TrafficKey sending, TrafficKey receiving, std::uint64_t sent = 0, std::uint64_t received = 0)
      : sending_(sending), receiving_(receiving), sent_(sent), received_(received) {}

  // Seals with `sent` as the sequence number and advances it; exhausted (nothing changes) at the limit.
  std::expected<Bytes, TrustError> seal(ByteView plaintext);
  // Opens with `received` and advances it on success only: a damaged or forged unit does not move
  // the expected sequence number. exhausted at the limit, else decryptFailed.
  std::expected<Bytes, TrustError> open(ByteView sealed);

  std::uint64_t sent() const { return sent_; }
  std::uint64_t received() const { return received_; }
  const TrafficKey& sending() const { return sending_; }
  const TrafficKey& receiving() const { return receiving_; }

 private:
  TrafficKey sending_;
  TrafficKey receiving_;
  std::uint64_t sent_;
  std::uint64_t received_;
};

}  // namespace tamsel::tab_captions
