#pragma once
// On Linux: the budgeted byte source the HLS repackager reads a local title through.
// RepackagerSource: the byte source the repackager's demuxer reads a local title through. It
// refuses a read larger than its remaining budget whole and honours the repackager's stop flag;
// both refusals are source errors that repackagerFailure() turns back into the road's failures.
#include <atomic>
#include <memory>
#include <optional>

#include "player/cast/hls_repackager_failure.h"
#include "player/cast/repackager_cancellation.h"
#include "player/media/byte_source.h"

namespace tamsel::player {

class RepackagerSource final : public ByteSource {
 public:
  static constexpr std::int64_t preparationBudget = 32 << 20;
  static constexpr std::int64_t segmentBudget = 256 << 20;

  RepackagerSource(std::shared_ptr<ByteSource> underlying, std::shared_ptr<RepackagerCancellation> cancellation)
      : underlying_(std::move(underlying)), cancellation_(std::move(cancellation)) {}

  std::string name() const override { return "cast media"; }
  std::optional<std::int64_t> size() const override { return underlying_->size(); }
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override;
  // Before each segment request; forgets the last refusal.
  void setRemaining(std::int64_t bytes) {
    remaining_ = bytes;
    refused_ = 0;
  }
  std::int64_t remaining() const { return remaining_; }
  // What the last refused read stood for, so that a failed seek reports it and not FFmpeg's I/O error.
  std::optional<LocalAirPlayRepackagerFailure> refusal() const;

 private:
  std::shared_ptr<ByteSource> underlying_;
  std::shared_ptr<RepackagerCancellation> cancellation_;
  std::atomic<std::int64_t> remaining_ = preparationBudget;
  std::atomic<int> refused_ = 0;  // the errno of the last refusal
};

// The failure a RepackagerSource refusal stands for (`cancelled`, `resourceLimit`); none for any
// other source error.
std::optional<LocalAirPlayRepackagerFailure> repackagerFailure(const ByteSourceError& error);

}  // namespace tamsel::player
