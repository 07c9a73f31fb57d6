#include "protocol/wire/frame_reader.h"

#include <deque>

#include <gtest/gtest.h>

namespace tamsel::protocol {
namespace {

// Hands out scripted chunks (cut to the asked capacity), then the end or an error.
class ScriptedStream : public ByteStream {
 public:
  explicit ScriptedStream(std::deque<Bytes> chunks, std::optional<ByteStreamError> failure = std::nullopt)
      : chunks_(std::move(chunks)), failure_(std::move(failure)) {}

  std::string label() const override { return "scripted"; }
  std::expected<Bytes, ByteStreamError> read(std::size_t capacity) override {
    capacities.push_back(capacity);
    if (chunks_.empty()) {
      if (failure_) return std::unexpected(*failure_);
      return Bytes{};
    }
    Bytes& front = chunks_.front();
    const std::size_t n = std::min(capacity, front.size());
    Bytes out(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    if (front.empty()) chunks_.pop_front();
    return out;
  }
  std::expected<void, ByteStreamError> write(std::span<const std::uint8_t>) override { return {}; }
  void close() override { chunks_.clear(); }

  std::vector<std::size_t> capacities;

 private:
  std::deque<Bytes> chunks_;
  std::optional<ByteStreamError> failure_;
};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const Bytes kHello = Frame::message({'{', '"', 'a', '"', ':', '1', '}'}).encoded();
const Bytes kAudio = Frame::audio({StreamID{3}, 1600, {0.25f, -0.5f, 1.0f}}).encoded();

TEST(FrameReader, TwoFramesInOneReadComeOutOfTwoCalls) {
  ScriptedStream stream({concat({kHello, kAudio})});
  FrameReader reader(stream, 1 << 20);
  EXPECT_EQ(reader.next().value()->encoded(), kHello);
  EXPECT_EQ(reader.next().value()->encoded(), kAudio);
  EXPECT_FALSE(reader.next().value().has_value());
  EXPECT_EQ(stream.capacities.front(), 65536u);
  EXPECT_EQ(stream.capacities.size(), 2u);  // the two frames, then the end
}

TEST(FrameReader, OneByteAtATimeReadsTheSameFrames) {
  std::deque<Bytes> chunks;
  for (auto byte : concat({kHello, kAudio})) chunks.push_back({byte});
  ScriptedStream stream(std::move(chunks));
  FrameReader reader(stream, 1 << 20);
  EXPECT_EQ(reader.next().value()->encoded(), kHello);
  EXPECT_EQ(reader.next().value()->encoded(), kAudio);
  EXPECT_FALSE(reader.next().value().has_value());
}

TEST(FrameReader, EndsCleanlyAfterAFrameOrInsideALengthPrefix) {
  for (std::size_t extra : {0u, 1u, 2u, 3u}) {
    ScriptedStream stream({concat({kHello, Bytes(kAudio.begin(), kAudio.begin() + static_cast<std::ptrdiff_t>(extra))})});
    FrameReader reader(stream, 1 << 20);
    EXPECT_TRUE(reader.next().value().has_value());
    auto end = reader.next();
    ASSERT_TRUE(end.has_value()) << extra;
    EXPECT_FALSE(end->has_value()) << extra;
  }
}

TEST(FrameReader, StreamEndingInsideABodyIsMalformed) {
  ScriptedStream stream({Bytes(kAudio.begin(), kAudio.end() - 3)});
  FrameReader reader(stream, 1 << 20);
  EXPECT_EQ(reader.next().error(), FrameReaderError{FrameError::malformed("stream ended inside a frame")});
}

TEST(FrameReader, LimitIsInclusiveAndCheckedBeforeTheBody) {
  const std::int64_t bodyLength = static_cast<std::int64_t>(kHello.size()) - 4;
  {
    ScriptedStream stream({kHello});
    FrameReader reader(stream, bodyLength);
    EXPECT_TRUE(reader.next().value().has_value());
  }
  {
    // Only the length prefix arrives: the reader must refuse without waiting for the body.
    ScriptedStream stream({Bytes(kHello.begin(), kHello.begin() + 4)}, ByteStreamError{"body was waited for"});
    FrameReader reader(stream, bodyLength - 1);
    EXPECT_EQ(reader.next().error(), FrameReaderError{FrameError::tooLarge(bodyLength)});
  }
}

TEST(FrameReader, LargeFrameAsksForWhatItStillNeeds) {
  const Bytes big = Frame::audio({StreamID{1}, 0, std::vector<float>(40000, 0.5f)}).encoded();
  ScriptedStream stream({big});
  FrameReader reader(stream, 1 << 20);
  EXPECT_EQ(reader.next().value()->encoded(), big);
  // First read: the 4-byte prefix asked for 64 KiB and got it; the rest of the 160017-byte body follows.
  ASSERT_GE(stream.capacities.size(), 2u);
  EXPECT_EQ(stream.capacities[0], 65536u);
  EXPECT_EQ(stream.capacities[1], big.size() - 65536);
}

TEST(FrameReader, StreamErrorsAndFrameErrorsPassThrough) {
  {
    ScriptedStream stream({Bytes{0, 0}}, ByteStreamError{"read peer: connection reset"});
    FrameReader reader(stream, 1 << 20);
    auto error = reader.next().error();
    EXPECT_EQ(error, FrameReaderError{ByteStreamError{"read peer: connection reset"}});
    EXPECT_EQ(error.description(), "read peer: connection reset");
  }
  {
    ScriptedStream stream({Bytes{0, 0, 0, 2, 9, 9}});
    FrameReader reader(stream, 1 << 20);
    EXPECT_EQ(reader.next().error().description(), "unknownType(9)");
  }
  {
    ScriptedStream stream({Bytes{0, 0, 0, 0}});
    FrameReader reader(stream, 1 << 20);
    EXPECT_EQ(reader.next().error().description(), "malformed(\"empty frame\")");
  }
}

}  // namespace
}  // namespace tamsel::protocol
