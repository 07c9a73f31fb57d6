// The frame reader over a stream that hands out the input in pieces of varying size. Contract: every
// frame it returns is within the limit and encodes back to exactly the bytes it was read from; it
// never asks the stream for, nor holds, more than a frame's worth beyond one read; it ends cleanly or
// with an error, never loops.
#include <algorithm>

#include "fuzz/support/fuzz_target.h"
#include "protocol/wire/frame_reader.h"

namespace {

using tamsel::protocol::ByteStreamError;
using tamsel::protocol::Bytes;

constexpr std::int64_t kMaximumFrameBytes = 1 << 20;
constexpr std::size_t kMinimumRead = 65536;  // what the reader asks for at least

// Gives the input out in pieces whose sizes the first input byte chooses.
class PieceStream final : public tamsel::protocol::ByteStream {
 public:
  PieceStream(std::span<const std::uint8_t> bytes, std::uint8_t pattern) : bytes_(bytes), pattern_(pattern) {}
  std::string label() const override { return "fuzz"; }
  std::expected<Bytes, ByteStreamError> read(std::size_t capacity) override {
    TAMSEL_CHECK(capacity <= std::max<std::size_t>(kMinimumRead, kMaximumFrameBytes + 4),
                 "FrameReader asked for more than one frame");
    const std::size_t piece = 1 + (pattern_ * 131 + reads_++ * 17) % 4099;
    const std::size_t n = std::min({capacity, piece, bytes_.size() - offset_});
    Bytes out(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
    offset_ += n;
    return out;
  }
  std::expected<void, ByteStreamError> write(std::span<const std::uint8_t>) override { return {}; }
  void close() override {}
  std::size_t offset() const { return offset_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint8_t pattern_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reader's buffer may double once past a frame of the limit.
  tamsel::fuzz::limitAllocations(3 * kMaximumFrameBytes);
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  PieceStream stream(input, data[0]);
  tamsel::protocol::FrameReader reader(stream, kMaximumFrameBytes);
  std::size_t consumed = 0;
  while (true) {
    auto frame = reader.next();
    if (!frame) {
      TAMSEL_CHECK(!frame.error().description().empty(), "an error without a description");
      break;
    }
    if (!*frame) {
      // A clean end: nothing is left but an incomplete length prefix.
      TAMSEL_CHECK(input.size() - consumed < 4, "a clean end before the input ran out");
      break;
    }
    const Bytes encoded = (*frame)->encoded();
    TAMSEL_CHECK(encoded.size() - 4 <= static_cast<std::size_t>(kMaximumFrameBytes), "a frame past the limit");
    TAMSEL_CHECK(consumed + encoded.size() <= input.size() &&
                     std::equal(encoded.begin(), encoded.end(), input.begin() + static_cast<std::ptrdiff_t>(consumed)),
                 "a frame that does not encode back to the bytes it was read from");
    consumed += encoded.size();
  }
  return 0;
}
