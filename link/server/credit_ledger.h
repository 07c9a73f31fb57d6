#pragma once
// The audio flow control of one served stream: the client may send only within the credit granted
// and only in contiguous sample order; consumed audio is granted back in steps of at least
// `grantStep` bytes (65536 with the standard 4 MiB initial credit: about one grant per second).
#include <cstdint>
#include <mutex>
#include <optional>
#include "protocol/service/live_stream.h"
#include "protocol/wire/frame.h"
#include "protocol/wire/protocol_error.h"

namespace tamsel::link {

class CreditLedger {
 public:
  CreditLedger(protocol::StreamID stream, std::uint64_t initial, std::uint64_t firstSample);
  // None when admitted; a refused frame changes nothing.
  std::optional<protocol::ProtocolError> admit(const protocol::AudioFrame& frame);
  // The grant to send, once the consumed bytes since the last grant reach a step.
  std::optional<protocol::AudioCredit> consume(std::uint64_t bytes, std::uint64_t through);
  std::uint64_t grantStep() const { return grantStep_; }
  std::uint64_t allowed() const;

 private:
  const protocol::StreamID stream_;
  const std::uint64_t grantStep_;
  mutable std::mutex lock_;
  std::uint64_t allowed_;
  std::uint64_t received_ = 0;
  std::uint64_t nextSample_;
  std::uint64_t pendingGrant_ = 0;
};

}  // namespace tamsel::link
