#include "link/quic/node_certificate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "link/quic/tests/link_test_support.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::link::quic {
namespace {

using testing::rfcPublic;
using testing::rfcSecret;

std::array<std::uint8_t, 32> secretBytes() {
  std::array<std::uint8_t, 32> secret{};
  std::ranges::copy(EndpointID::fromHex(rfcSecret)->bytes(), secret.begin());
  return secret;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(NodeCertificateTest, CarriesTheNodeKeyAndVerifiesUnderOpenSSL) {
  const auto der = makeNodeCertificate(secretBytes());
  ASSERT_TRUE(der) << der.error();
  const auto id = certificateEndpointId(*der);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->hex(), rfcPublic);

  platform::testing::TempFolder folder("link-certificate");
  const auto path = folder.path() / "node.der";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(der->data()), static_cast<std::streamsize>(der->size()));
  const std::string pem = (folder.path() / "node.pem").string();
  platform::testing::runCommand("openssl x509 -inform DER -in '" + path.string() + "' -out '" + pem + "'");
  // self-signed by the same key: OpenSSL checks the signature independently
  platform::testing::runCommand("openssl verify -CAfile '" + pem + "' '" + pem + "' >/dev/null");
  platform::testing::runCommand("openssl x509 -in '" + pem + "' -noout -pubkey -outform DER | openssl pkey -pubin -outform DER -out '" +
                                (folder.path() / "key.der").string() + "'");
  const auto spki = readFile(folder.path() / "key.der");
  ASSERT_GE(spki.size(), 32u);
  EXPECT_EQ(EndpointID::fromBytes(std::span(spki).last(32))->hex(), rfcPublic);
}

TEST(NodeCertificateTest, OtherKeysAndBadBytesGiveNoId) {
  platform::testing::TempFolder folder("link-certificate");
  const std::string key = (folder.path() / "p256.pem").string(), cert = (folder.path() / "p256.der").string();
  platform::testing::runCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=x -days 1 -keyout '" +
                                key + "' -outform DER -out '" + cert + "'");
  EXPECT_FALSE(certificateEndpointId(readFile(cert)));
  auto der = *makeNodeCertificate(secretBytes());
  der.resize(der.size() / 2);
  EXPECT_FALSE(certificateEndpointId(der));
  EXPECT_FALSE(certificateEndpointId({}));
}

}  // namespace
}  // namespace tamsel::link::quic
