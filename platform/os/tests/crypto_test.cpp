#include "platform/os/crypto.h"

#include <string_view>

#include <gtest/gtest.h>

#include "platform/testing/hex_bytes.h"

namespace tamsel::platform {
namespace {

using testing::bytesOf;

TEST(SHA256, MatchesKnownDigestsWholeAndInPieces) {
  EXPECT_EQ(hexText(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexText(sha256(bytesOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  SHA256 pieces;
  pieces.update(bytesOf("a"));
  pieces.update(bytesOf("bc"));
  EXPECT_EQ(pieces.finish(), sha256(bytesOf("abc")));
}

}  // namespace
}  // namespace tamsel::platform
