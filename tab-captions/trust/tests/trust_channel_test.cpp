#include <gtest/gtest.h>

#include "platform/os/p256.h"
#include "tab-captions/trust/secure_channel.h"
#include "tab-captions/trust/trust.h"
#include "tab-captions/trust/trust_frame.h"

namespace tamsel::tab_captions {
namespace {

const TrafficKey kKey = Trust::expand(Bytes(32, 1), Trust::handshakeServerLabel, Bytes(32, 2));
const TrafficKey kOtherKey = Trust::expand(Bytes(32, 1), Trust::handshakeClientLabel, Bytes(32, 2));

TrustError error(TrustError::Kind kind) { return TrustError::of(kind); }

TEST(TrafficKey, NonceIsTheIVWithTheSequenceInItsLastEightBytes) {
  EXPECT_EQ(kKey.nonce(0), kKey.iv);
  auto differing = [](const std::array<std::uint8_t, 12>& a, const std::array<std::uint8_t, 12>& b) {
    std::vector<int> at;
    for (int i = 0; i < 12; ++i) {
      if (a[i] != b[i]) at.push_back(i);
    }
    return at;
  };
  EXPECT_EQ(differing(kKey.nonce(1), kKey.iv), std::vector<int>{11});
  EXPECT_EQ(differing(kKey.nonce(std::uint64_t{1} << 56), kKey.iv), std::vector<int>{4});
  EXPECT_EQ(kKey.nonce(0x0102030405060708)[11], kKey.iv[11] ^ 0x08);
}

TEST(TrafficKey, ExpandIsDeterministicAndEveryInputByteCounts) {
  const Bytes prk(32, 9), hash(32, 3);
  const TrafficKey key = Trust::expand(prk, "tamsel hs s2", hash);
  EXPECT_EQ(Trust::expand(prk, "tamsel hs s2", hash), key);
  Bytes otherHash = hash;
  otherHash[31] ^= 1;
  for (const TrafficKey& other : {Trust::expand(prk, "tamsel hs s3", hash), Trust::expand(prk, "tamsel hs s2", otherHash)}) {
    EXPECT_NE(other.key, key.key);
    EXPECT_NE(other.iv, key.iv);
  }
}

TEST(TrafficKey, SealsAndOpensEmptyAndRefusesShortOrAlteredInput) {
  auto sealed = kKey.seal({}, 5, {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), Trust::tagBytes);
  EXPECT_EQ(kKey.open(*sealed, 5, {}).value(), Bytes{});
  EXPECT_EQ(kKey.open(Bytes(15, 0), 5, {}).error(), error(TrustError::Kind::decryptFailed));
  EXPECT_EQ(kKey.open(*sealed, 6, {}).error(), error(TrustError::Kind::decryptFailed));
  EXPECT_EQ(kOtherKey.open(*sealed, 5, {}).error(), error(TrustError::Kind::decryptFailed));
}

TEST(SecureChannel, MirroredChannelsKeepOneSequencePerDirection) {
  SecureChannel server(kKey, kOtherKey), client(kOtherKey, kKey);
  const Bytes first{'a'}, second{'b'}, reply{'c'};
  auto one = server.seal(first), two = server.seal(second), back = client.seal(reply);
  ASSERT_TRUE(one && two && back);
  EXPECT_EQ(server.sent(), 2u);
  EXPECT_EQ(server.received(), 0u);
  // Out of order: the second unit does not open as the first, and the failure moves nothing.
  EXPECT_EQ(client.open(*two).error(), error(TrustError::Kind::decryptFailed));
  Bytes damaged = *one;
  damaged[0] ^= 1;
  EXPECT_EQ(client.open(damaged).error(), error(TrustError::Kind::decryptFailed));
  EXPECT_EQ(client.received(), 0u);
  EXPECT_EQ(client.open(*one).value(), first);
  EXPECT_EQ(client.open(*two).value(), second);
  EXPECT_EQ(server.open(*back).value(), reply);
  EXPECT_EQ(client.received(), 2u);
  EXPECT_EQ(client.sent(), 1u);
  EXPECT_EQ(server.received(), 1u);
}

TEST(SecureChannel, EachDirectionStopsAtTwoToTheFortyEight) {
  constexpr std::uint64_t last = SecureChannel::sequenceLimit - 1;
  SecureChannel sender(kKey, kOtherKey, last, 0), receiver(kOtherKey, kKey, 0, last);
  auto sealed = sender.seal(Bytes{1});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sender.sent(), SecureChannel::sequenceLimit);
  EXPECT_EQ(sender.seal(Bytes{2}).error(), error(TrustError::Kind::exhausted));
  EXPECT_EQ(sender.sent(), SecureChannel::sequenceLimit);
  EXPECT_EQ(receiver.open(*sealed).value(), Bytes{1});  // sealed at 2^48 − 1, opened at 2^48 − 1
  EXPECT_EQ(receiver.open(*sealed).error(), error(TrustError::Kind::exhausted));
  EXPECT_EQ(receiver.received(), SecureChannel::sequenceLimit);
  EXPECT_TRUE(sender.open(*receiver.seal(Bytes{3})));  // the other directions are untouched
}

TEST(TrustFrame, DecodesExactlyOneFrame) {
  struct Case {
    Bytes bytes;
    std::optional<TrustFrame> frame;
    std::string error;
  };
  const Case cases[] = {
      {{0, 0, 0, 1}, {}, "malformed(frame of 4 bytes)"},
      {{}, {}, "malformed(frame of 0 bytes)"},
      {{0, 0, 0, 1, 0x80}, TrustFrame{TrustFrame::tabMessage, {}}, ""},
      {{0, 0, 0, 7, 1, 2, 3, 4, 5}, {}, "malformed(frame length 7 in 9 bytes)"},
      {{0, 0, 0, 2, 0x81, 9, 9}, {}, "malformed(frame length 2 in 7 bytes)"},
      {{0, 0, 0, 3, 0x81, 9, 8}, TrustFrame{TrustFrame::tabAudio, {9, 8}}, ""},
  };
  for (const Case& c : cases) {
    auto frame = TrustFrame::decoding(c.bytes);
    if (c.frame) {
      EXPECT_EQ(frame.value(), *c.frame);
    } else {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().description(), c.error);
    }
  }
  Bytes body(70000);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  const TrustFrame audio{TrustFrame::tabAudio, body};
  EXPECT_EQ(audio.encoded().size(), body.size() + 5);
  EXPECT_EQ(TrustFrame::decoding(audio.encoded()).value(), audio);
}

TEST(Trust, PrimitivesRefuseWhatIsNotAPointOrASignature) {
  const auto key = platform::P256PrivateKey::generate();
  Bytes offCurve(key.publicKey().begin(), key.publicKey().end());
  offCurve[40] ^= 0x10;
  EXPECT_FALSE(Trust::verify(Bytes(64, 0), key.publicKey(), Bytes{1}));
  const auto signature = key.sign(Bytes{1}).value();
  EXPECT_TRUE(Trust::verify(signature, key.publicKey(), Bytes{1}));
  EXPECT_FALSE(Trust::verify(signature, offCurve, Bytes{1}));
  EXPECT_EQ(Trust::sharedSecret(key, offCurve).error(), error(TrustError::Kind::badPublicKey));
  EXPECT_EQ(Trust::sha256({Bytes{'a', 'b'}, Bytes{'c'}}), Trust::sha256({Bytes{'a'}, Bytes{'b', 'c'}}));
  EXPECT_NE(Trust::random(), Trust::random());
}

}  // namespace
}  // namespace tamsel::tab_captions
