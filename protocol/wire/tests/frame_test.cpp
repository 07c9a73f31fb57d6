#include "protocol/wire/frame.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace tamsel::protocol {
namespace {

TEST(Frame, AudioGoldenBytesBigEndianHeaderLittleEndianSamples) {
  const Frame frame = Frame::audio({StreamID{0x0102030405060708}, 0x1112131415161718, {1.0f, -2.0f}});
  const Bytes expected = {0x00, 0x00, 0x00, 0x19,                          // body length 25
                          0x01,                                            // audio
                          0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // stream
                          0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // first sample
                          0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0};
  EXPECT_EQ(frame.encoded(), expected);
  EXPECT_EQ(Frame::decode(std::span(expected).subspan(4)).value(), frame);
  EXPECT_EQ(frame.audioFrame()->creditBytes(), 8u);
}

TEST(Frame, MessageGoldenBytes) {
  const Frame frame = Frame::message({'{', '}'});
  const Bytes encoded = frame.encoded();
  EXPECT_EQ(encoded, (Bytes{0, 0, 0, 3, 0, '{', '}'}));
  EXPECT_EQ(Frame::decode(std::span(encoded).subspan(4)).value(), frame);
}

// Decoding it once copied into the empty vector's null buffer (undefined; the sanitizer build stops).
TEST(Frame, AudioWithoutSamplesHasA17ByteBody) {
  const Frame frame = Frame::audio({StreamID{7}, 3, {}});
  const Bytes bytes = frame.encoded();
  ASSERT_EQ(bytes.size(), 21u);
  EXPECT_EQ(readBigEndian<std::uint32_t>(bytes, 0), 17u);
  const auto decoded = Frame::decode(std::span(bytes).subspan(4)).value();
  ASSERT_NE(decoded.audioFrame(), nullptr);
  EXPECT_TRUE(decoded.audioFrame()->samples.empty());
  EXPECT_EQ(decoded, frame);
}

TEST(Frame, SamplesSurviveBitForBit) {
  const std::vector<std::uint32_t> patterns = {0x80000000u /* -0 */, 0x7FC00001u /* quiet NaN payload */,
                                               0x7F800001u /* signalling NaN */, 0xFF800000u /* -inf */,
                                               0x00000001u /* denormal */, 0x3F800000u};
  AudioFrame audio{StreamID{1}, 0, {}};
  for (auto bits : patterns) audio.samples.push_back(std::bit_cast<float>(bits));
  const Bytes bytes = Frame::audio(audio).encoded();
  const auto decoded = Frame::decode(std::span(bytes).subspan(4)).value();
  ASSERT_EQ(decoded.audioFrame()->samples.size(), patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded.audioFrame()->samples[i]), patterns[i]) << i;
  }
  // Samples compare as floats, so a frame holding NaN is not equal to itself.
  EXPECT_NE(decoded, decoded);
}

TEST(Frame, DecodeFailures) {
  struct Case {
    Bytes body;
    FrameError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, FrameError::malformed("empty frame"), "malformed(\"empty frame\")"},
      {Bytes(16, 0x00), FrameError::malformed("audio frame of 16 bytes"), "malformed(\"audio frame of 16 bytes\")"},
      {Bytes(19, 0x00), FrameError::malformed("audio frame of 19 bytes"), "malformed(\"audio frame of 19 bytes\")"},
      {{7}, FrameError::unknownType(7), "unknownType(7)"},
  };
  for (auto c : cases) {
    if (c.body.size() > 1) c.body[0] = 1;
    auto result = Frame::decode(c.body);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(result.error().description(), c.text);
  }
  for (int kind = 2; kind <= 255; ++kind) {
    const Bytes body = {static_cast<std::uint8_t>(kind), 0, 0};
    EXPECT_EQ(Frame::decode(body).error(), FrameError::unknownType(static_cast<std::uint8_t>(kind)));
  }
  EXPECT_EQ(FrameError::tooLarge(20000000).description(), "tooLarge(20000000)");
}

TEST(Frame, MessageOfTheKindByteAloneHasNoBytes) {
  const Bytes body = {0};
  const auto frame = Frame::decode(body).value();
  ASSERT_NE(frame.messageBytes(), nullptr);
  EXPECT_TRUE(frame.messageBytes()->empty());
}

TEST(Frame, ReadBigEndianAtAnOffset) {
  const Bytes bytes = {0xFF, 0x00, 0x00, 0x01, 0x02, 0xAA};
  EXPECT_EQ(readBigEndian<std::uint32_t>(bytes, 1), 0x00000102u);
  EXPECT_EQ(readBigEndian<std::uint16_t>(bytes, 4), 0x02AAu);
}

}  // namespace
}  // namespace tamsel::protocol
