#include "player/cast/repackager_source.h"

#include <cerrno>

namespace tamsel::player {

namespace {

constexpr const char* sourceName = "cast media";

ByteSourceError refusalError(int code) {
  return ByteSourceError{code, sourceName, code == ECANCELED ? "stopped" : "read budget"};
}

}  // namespace

std::expected<std::size_t, ByteSourceError> RepackagerSource::read(std::int64_t offset, std::span<std::byte> into) {
  auto refuse = [this](int code) {
    refused_ = code;
    return std::unexpected(refusalError(code));
  };
  if (cancellation_->stopped()) return refuse(ECANCELED);
  if (static_cast<std::int64_t>(into.size()) > remaining_) return refuse(EFBIG);
  auto* tagged = dynamic_cast<ReaderTaggedSource*>(underlying_.get());
  const auto got = tagged != nullptr ? tagged->read(offset, into, ByteReader::other) : underlying_->read(offset, into);
  if (!got) return got;
  remaining_ -= static_cast<std::int64_t>(*got);
  if (cancellation_->stopped()) return refuse(ECANCELED);
  return got;
}

std::optional<LocalAirPlayRepackagerFailure> RepackagerSource::refusal() const {
  const int code = refused_;
  if (code == 0) return std::nullopt;
  return repackagerFailure(refusalError(code));
}

std::optional<LocalAirPlayRepackagerFailure> repackagerFailure(const ByteSourceError& error) {
  using Kind = LocalAirPlayRepackagerFailure::Kind;
  if (error.source != sourceName) return std::nullopt;
  if (error.code == ECANCELED) return LocalAirPlayRepackagerFailure::of(Kind::cancelled);
  if (error.code == EFBIG) return LocalAirPlayRepackagerFailure::of(Kind::resourceLimit);
  return std::nullopt;
}

}  // namespace tamsel::player
