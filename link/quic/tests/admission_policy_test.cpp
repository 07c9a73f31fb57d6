#include "link/quic/admission_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/quic/log_forwarding.h"

namespace tamsel::link::quic {
namespace {

std::vector<std::string> lines;

void recordLine(void*, std::int32_t level, const char* target, const char* message) {
  lines.push_back(std::to_string(level) + " " + target + " " + message);
}

std::vector<std::uint8_t> idBytes(const std::string& hex) { return EndpointID::fromHex(hex)->bytes(); }

const std::string paired = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string other = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const std::string notAPoint = "02" + std::string(62, '0');

TEST(AdmissionPolicyTest, AllowlistAndPairingWindowDecide) {
  setLogCallback(recordLine, nullptr, 3);
  AdmissionPolicy policy;
  const EndpointID pairedId = *EndpointID::fromHex(paired), otherId = *EndpointID::fromHex(other);
  EXPECT_EQ(policy.check(pairedId), (Admission{false, false}));

  std::vector<std::uint8_t> entries = idBytes(paired);
  for (const std::string& hex : {notAPoint, paired}) {
    const auto bytes = idBytes(hex);
    entries.insert(entries.end(), bytes.begin(), bytes.end());
  }
  entries.push_back(7);  // a cut entry is no entry
  policy.replaceAllowlist(entries);
  EXPECT_EQ(policy.check(pairedId), (Admission{true, true}));
  EXPECT_EQ(policy.check(otherId), (Admission{false, false}));

  policy.setPairingOpen(true);
  EXPECT_EQ(policy.check(otherId), (Admission{false, true}));
  EXPECT_EQ(policy.check(pairedId), (Admission{true, true}));
  policy.setPairingOpen(false);
  policy.replaceAllowlist({});
  EXPECT_EQ(policy.check(pairedId), (Admission{false, false}));

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2 tamsel_link::ffi ignoring invalid allowlist entry error=not a point on the Ed25519 curve",
                       "3 tamsel_link allowlist replaced count=1", "3 tamsel_link pairing window open=true",
                       "3 tamsel_link pairing window open=false", "3 tamsel_link allowlist replaced count=0"}));
  EXPECT_EQ(remoteField(pairedId), "d75a980182");
}

}  // namespace
}  // namespace tamsel::link::quic
