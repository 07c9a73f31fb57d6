#include "platform/os/p256.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/os/crypto.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/hex_bytes.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

using testing::bytesOf;
using testing::hexBytes;
using Bytes = std::vector<std::uint8_t>;

// Every primitive against python3-cryptography, both ways: what we make, it accepts or reproduces,
// and what it makes, we accept or reproduce.
TEST(P256, AgreesWithPythonCryptographyBothWays) {
  const auto ours = P256PrivateKey::generate();
  const Bytes message = bytesOf("tamsel handshake proof");
  const auto ourSignature = ours.sign(message);
  ASSERT_TRUE(ourSignature);
  const Bytes salt = bytesOf("salt of twenty-four byte"), ikm(32, 0x0b), info = bytesOf("hs traffic S0123");
  const Bytes key(32, 0x42), nonce = hexBytes("000102030405060708090a0b"), plaintext = bytesOf("sealed tab message");
  const Bytes aad = {0x04};
  const auto ourSealed = aes256GCMSeal(key, nonce, plaintext, aad);
  ASSERT_TRUE(ourSealed);

  const std::string theirScalar = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
  nlohmann::json given = {{"priv", theirScalar},
                          {"cppPublic", hexText(ours.publicKey())},
                          {"cppSignature", hexText(*ourSignature)},
                          {"message", hexText(message)},
                          {"salt", hexText(salt)},
                          {"ikm", hexText(ikm)},
                          {"info", hexText(info)},
                          {"key", hexText(key)},
                          {"nonce", hexText(nonce)},
                          {"plaintext", hexText(plaintext)},
                          {"aad", hexText(aad)},
                          {"cppSealed", hexText(*ourSealed)}};
  testing::TempFolder folder("p256");
  std::ofstream(folder.path() / "in.json") << given.dump();
  testing::runCommand(std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("platform/os/tests/p256_reference.py") + " < " +
                      (folder.path() / "in.json").string() + " > " + (folder.path() / "out.json").string());
  std::ifstream in(folder.path() / "out.json");
  const auto answer = nlohmann::json::parse(in);

  const auto theirs = P256PrivateKey::fromRaw(hexBytes(theirScalar));
  ASSERT_TRUE(theirs);
  EXPECT_EQ(hexText(theirs->publicKey()), answer["public"].get<std::string>());
  EXPECT_TRUE(answer["cppSignatureValid"].get<bool>());
  EXPECT_TRUE(p256Verify(theirs->publicKey(), hexBytes(answer["signature"].get<std::string>()), message));
  const auto shared = ours.sharedSecret(theirs->publicKey());
  ASSERT_TRUE(shared);
  EXPECT_EQ(hexText(*shared), answer["shared"].get<std::string>());
  const auto prk = hkdfExtract(salt, ikm);
  EXPECT_EQ(hexText(prk), answer["prk"].get<std::string>());
  EXPECT_EQ(hexText(hkdfExpand(prk, info, 44)), answer["okm"].get<std::string>());
  EXPECT_EQ(hexText(*ourSealed), answer["sealed"].get<std::string>());  // GCM is deterministic per nonce
  ASSERT_TRUE(answer["cppOpened"].is_string());
  EXPECT_EQ(answer["cppOpened"].get<std::string>(), hexText(plaintext));
  const auto opened = aes256GCMOpen(key, nonce, hexBytes(answer["sealed"].get<std::string>()), aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plaintext);
}

// RFC 5869 test case 1 (SHA-256), the two steps separately.
TEST(P256, HKDFStepsReproduceRFC5869) {
  const auto prk = hkdfExtract(hexBytes("000102030405060708090a0b0c"), Bytes(22, 0x0b));
  EXPECT_EQ(hexText(prk), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  EXPECT_EQ(hexText(hkdfExpand(prk, hexBytes("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(P256, RefusesWhatIsNotAKeyASignatureOrAnIntactSeal) {
  const auto key = P256PrivateKey::generate();
  const Bytes data = bytesOf("data");
  auto signature = key.sign(data);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(p256Verify(key.publicKey(), *signature, data));

  Bytes offCurve(key.publicKey().begin(), key.publicKey().end());
  offCurve[64] ^= 1;  // y no longer matches x
  Bytes compressed(key.publicKey().begin(), key.publicKey().begin() + 33);
  compressed[0] = 0x02 | (key.publicKey()[64] & 1);
  for (const Bytes& bad : {offCurve, compressed, Bytes(65, 0)}) {
    EXPECT_FALSE(p256Verify(bad, *signature, data));
    const auto shared = key.sharedSecret(bad);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().kind, CryptoError::Kind::badPublicKey);
  }
  EXPECT_FALSE(p256Verify(key.publicKey(), Bytes(64, 0), data));
  EXPECT_FALSE(p256Verify(key.publicKey(), Bytes(signature->begin(), signature->end() - 1), data));
  EXPECT_FALSE(p256Verify(key.publicKey(), *signature, bytesOf("date")));

  // The order n itself and zero are no scalars; n − 1 is.
  EXPECT_FALSE(P256PrivateKey::fromRaw(hexBytes("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551")));
  EXPECT_FALSE(P256PrivateKey::fromRaw(Bytes(32, 0)));
  EXPECT_FALSE(P256PrivateKey::fromRaw(Bytes(31, 1)));
  EXPECT_TRUE(P256PrivateKey::fromRaw(hexBytes("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550")));

  const Bytes aesKey(32, 7), nonce(12, 9);
  auto sealed = aes256GCMSeal(aesKey, nonce, {}, {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), kGCMTagBytes);
  EXPECT_EQ(aes256GCMOpen(aesKey, nonce, *sealed, {}).value(), Bytes{});
  EXPECT_EQ(aes256GCMOpen(aesKey, nonce, Bytes(15, 0), {}).error().kind, CryptoError::Kind::openFailed);
  EXPECT_FALSE(aes256GCMOpen(aesKey, nonce, *sealed, Bytes{1}));  // other additional data
  (*sealed)[3] ^= 0x80;
  EXPECT_FALSE(aes256GCMOpen(aesKey, nonce, *sealed, {}));
}

}  // namespace
}  // namespace tamsel::platform
