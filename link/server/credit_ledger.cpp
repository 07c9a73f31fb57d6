#include "link/server/credit_ledger.h"

#include <algorithm>

namespace tamsel::link {

namespace {
std::uint64_t stepFor(std::uint64_t initial) {
  if (initial >= 0x40000) return 0x10000;
  return std::max<std::uint64_t>(initial, 16) / 4;
}
}  // namespace

CreditLedger::CreditLedger(protocol::StreamID stream, std::uint64_t initial, std::uint64_t firstSample)
    : stream_(stream), grantStep_(stepFor(initial)), allowed_(initial), nextSample_(firstSample) {}

std::optional<protocol::ProtocolError> CreditLedger::admit(const protocol::AudioFrame& frame) {
  using protocol::ProtocolErrorCode;
  std::lock_guard lock(lock_);
  if (frame.firstSample != nextSample_) {
    return protocol::ProtocolError{ProtocolErrorCode::badRequest,
                                   "audio from sample " + std::to_string(frame.firstSample) + "; expected " +
                                       std::to_string(nextSample_),
                                   {}, stream_, {}};
  }
  const std::uint64_t bytes = frame.creditBytes();
  if (received_ + bytes > allowed_) {
    return protocol::ProtocolError{ProtocolErrorCode::creditExceeded,
                                   std::to_string(received_ + bytes) + " audio bytes sent with " +
                                       std::to_string(allowed_) + " granted",
                                   {}, stream_, {}};
  }
  received_ += bytes;
  nextSample_ = frame.firstSample + frame.samples.size();
  return std::nullopt;
}

std::optional<protocol::AudioCredit> CreditLedger::consume(std::uint64_t bytes, std::uint64_t through) {
  std::lock_guard lock(lock_);
  pendingGrant_ += bytes;
  if (pendingGrant_ < grantStep_) return std::nullopt;
  const std::uint64_t grant = std::exchange(pendingGrant_, 0);
  allowed_ += grant;
  return protocol::AudioCredit{stream_, grant, through};
}

std::uint64_t CreditLedger::allowed() const {
  std::lock_guard lock(lock_);
  return allowed_;
}

}  // namespace tamsel::link
