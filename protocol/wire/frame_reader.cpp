#include "protocol/wire/frame_reader.h"

#include <algorithm>

namespace tamsel::protocol {
namespace {

// One read asks for at least this much, so that a burst of small frames costs one system call.
constexpr std::size_t kMinimumRead = 65536;

}  // namespace

std::string FrameReaderError::description() const {
  return std::visit([](const auto& error) { return error.description(); }, cause);
}

FrameReader::FrameReader(ByteStream& stream, std::int64_t maximumFrameBytes)
    : stream_(stream), maximumFrameBytes_(maximumFrameBytes) {}

std::expected<bool, ByteStreamError> FrameReader::fill(std::size_t n) {
  while (buffered() < n) {
    auto chunk = stream_.read(std::max(kMinimumRead, n - buffered()));
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    if (chunk->empty()) return false;
    if (start_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    buffer_.insert(buffer_.end(), chunk->begin(), chunk->end());
  }
  return true;
}

void FrameReader::consume(std::size_t n) {
  start_ += n;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
}

std::expected<std::optional<Frame>, FrameReaderError> FrameReader::next() {
  auto prefix = fill(4);
  if (!prefix) return std::unexpected(FrameReaderError{std::move(prefix.error())});
  if (!*prefix) return std::optional<Frame>{};
  const std::uint32_t length = readBigEndian<std::uint32_t>(front(4), 0);
  if (static_cast<std::int64_t>(length) > maximumFrameBytes_) {
    return std::unexpected(FrameReaderError{FrameError::tooLarge(length)});
  }
  consume(4);
  auto body = fill(length);
  if (!body) return std::unexpected(FrameReaderError{std::move(body.error())});
  if (!*body) return std::unexpected(FrameReaderError{FrameError::malformed("stream ended inside a frame")});
  auto frame = Frame::decode(front(length));
  consume(length);
  if (!frame) return std::unexpected(FrameReaderError{std::move(frame.error())});
  return std::optional<Frame>{std::move(*frame)};
}

}  // namespace tamsel::protocol
