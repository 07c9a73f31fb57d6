#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "link/quic/tamsel_link.h"
#include "link/quic/tests/link_test_support.h"
#include "link/transport/endpoint_id.h"

namespace tamsel::link::quic {
namespace {

using testing::rfcPublic;
using testing::rfcSecret;

std::string hexOf(const std::array<std::uint8_t, 32>& bytes) { return EndpointID::fromBytes(bytes)->hex(); }

// python3-cryptography's Ed25519 public key of a secret.
std::string referencePublicKey(const std::string& secretHex) {
  const std::string command = std::string(TAMSEL_PYTHON) +
                              " -c \"import sys; from cryptography.hazmat.primitives.asymmetric.ed25519 import "
                              "Ed25519PrivateKey as K; from cryptography.hazmat.primitives import serialization as s; "
                              "print(K.from_private_bytes(bytes.fromhex(sys.argv[1])).public_key().public_bytes("
                              "s.Encoding.Raw, s.PublicFormat.Raw).hex())\" " +
                              secretHex;
  std::FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 128> line{};
  const bool read = pipe != nullptr && std::fgets(line.data(), line.size(), pipe) != nullptr;
  if (pipe != nullptr) pclose(pipe);
  return read ? std::string(line.data(), 64) : std::string();
}

TEST(LinkExportsTest, SecretEndpointIdIsItsEd25519PublicKey) {
  const auto rfcSecretId = EndpointID::fromHex(rfcSecret);
  std::array<std::uint8_t, 32> id{};
  ASSERT_TRUE(tamsel_link_secret_endpoint_id(rfcSecretId->bytes().data(), id.data()));
  EXPECT_EQ(hexOf(id), rfcPublic);

  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    std::array<std::uint8_t, 32> secret{};
    for (auto& byte : secret) byte = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(tamsel_link_secret_endpoint_id(secret.data(), id.data()));
    EXPECT_EQ(hexOf(id), referencePublicKey(hexOf(secret)));
  }
  EXPECT_TRUE(tamsel_link_secret_endpoint_id(rfcSecretId->bytes().data(), nullptr));
  EXPECT_FALSE(tamsel_link_secret_endpoint_id(nullptr, id.data()));
}

TEST(LinkExportsTest, TicketEndpointIdAndItsErrorTexts) {
  std::array<std::uint8_t, 32> id{};
  EXPECT_TRUE(tamsel_link_ticket_endpoint_id(("tamsellink:" + rfcPublic + "?addr=127.0.0.1%3A1").c_str(), id.data(), nullptr));
  EXPECT_EQ(hexOf(id), rfcPublic);
  EXPECT_TRUE(tamsel_link_ticket_endpoint_id(("tamsellink:" + rfcPublic).c_str(), nullptr, nullptr));

  const struct {
    const char* ticket;
    std::string error;
  } failures[] = {
      {nullptr, "null ticket"},
      {"tamsel", "ticket does not start with tamsellink:"},
      {"tamsellink:d75a", "bad endpoint id: invalid length 4"},
      // an invalid UTF-8 byte in a key reads as U+FFFD
      {"tamsellink:d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a?k\xff=1",
       "unknown ticket field \"k\xEF\xBF\xBD\""},
  };
  for (const auto& failure : failures) {
    char* error = nullptr;
    id.fill(9);
    EXPECT_FALSE(tamsel_link_ticket_endpoint_id(failure.ticket, id.data(), &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error, failure.error);
    EXPECT_EQ(id[0], 9) << "a failure writes no id";
    tamsel_link_string_free(error);
    EXPECT_FALSE(tamsel_link_ticket_endpoint_id(failure.ticket, id.data(), nullptr));
  }
  tamsel_link_string_free(nullptr);
}

}  // namespace
}  // namespace tamsel::link::quic
