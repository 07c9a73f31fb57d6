#include "platform/os/ed25519.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

std::vector<std::uint8_t> fromHex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// RFC 8032 section 7.1, tests 1 to 3.
TEST(Ed25519, VerifiesTheRfc8032Vectors) {
  struct Vector {
    std::string key, message, signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    EXPECT_TRUE(Ed25519PublicKey(fromHex(v.key)).isValidSignature(fromHex(v.signature), fromHex(v.message))) << v.key;
  }
}

// A key and a signature made by openssl verify; one flipped bit anywhere, or a wrong length, does not.
TEST(Ed25519, AcceptsOpensslsSignatureAndNothingAltered) {
  testing::TempFolder folder("ed25519");
  auto path = [&](const char* name) { return (folder.path() / name).string(); };
  {
    std::ofstream(path("payload")) << R"({"packs":[],"channel":"public"})";
  }
  testing::runCommand("openssl genpkey -algorithm ed25519 -out " + path("key.pem"));
  testing::runCommand("openssl pkey -in " + path("key.pem") + " -pubout -outform DER -out " + path("public.der"));
  testing::runCommand("openssl pkeyutl -sign -rawin -inkey " + path("key.pem") + " -in " + path("payload") + " -out " +
                      path("signature"));
  auto publicDER = readFile(path("public.der"));
  ASSERT_EQ(publicDER.size(), 44u);  // the SubjectPublicKeyInfo prefix, then the 32 raw bytes
  const std::vector<std::uint8_t> key(publicDER.end() - 32, publicDER.end());
  const auto payload = readFile(path("payload"));
  const auto signature = readFile(path("signature"));
  ASSERT_TRUE(Ed25519PublicKey(key).isValidSignature(signature, payload));

  auto flipped = [](std::vector<std::uint8_t> bytes, std::size_t bit) {
    bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    return bytes;
  };
  for (std::size_t bit : {std::size_t{0}, std::size_t{77}, payload.size() * 8 - 1}) {
    EXPECT_FALSE(Ed25519PublicKey(key).isValidSignature(signature, flipped(payload, bit))) << "payload bit " << bit;
  }
  for (std::size_t bit : {std::size_t{0}, std::size_t{255}, std::size_t{256}, std::size_t{511}}) {
    EXPECT_FALSE(Ed25519PublicKey(key).isValidSignature(flipped(signature, bit), payload)) << "signature bit " << bit;
  }
  for (std::size_t bit : {std::size_t{0}, std::size_t{128}, std::size_t{255}}) {
    EXPECT_FALSE(Ed25519PublicKey(flipped(key, bit)).isValidSignature(signature, payload)) << "key bit " << bit;
  }
  auto resized = [](std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  for (std::size_t size : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
    EXPECT_FALSE(Ed25519PublicKey(resized(key, size)).isValidSignature(signature, payload)) << "key of " << size;
  }
  for (std::size_t size : {std::size_t{0}, std::size_t{63}, std::size_t{65}}) {
    EXPECT_FALSE(Ed25519PublicKey(key).isValidSignature(resized(signature, size), payload)) << "signature of " << size;
  }
}

}  // namespace
}  // namespace tamsel::platform
