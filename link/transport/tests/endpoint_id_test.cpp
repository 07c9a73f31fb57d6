#include "link/transport/endpoint_id.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tamsel::link {
namespace {

const std::string lower64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(EndpointIDTest, HexParsesEitherCaseWithWhiteSpaceAndPrintsLowercase) {
  std::string upper = lower64;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto id = EndpointID::fromHex(" \n" + upper + "\t ");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->hex(), lower64);
  EXPECT_EQ(id->shortText(), "0011223344");
  EXPECT_EQ(id->bytes()[10], 0xaa);
}

TEST(EndpointIDTest, HexRefusesWrongLengthsAndNonDigits) {
  for (const std::string& text : {lower64.substr(1), lower64 + "0", lower64.substr(0, 63) + "g",
                                  "0x" + lower64.substr(2), lower64.substr(0, 31) + " " + lower64.substr(32)}) {
    EXPECT_FALSE(EndpointID::fromHex(text)) << text;
  }
}

TEST(EndpointIDTest, BytesNeedExactly32AndBothFormsAreEqual) {
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_FALSE(EndpointID::fromBytes(std::span(bytes).first(31)));
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(EndpointID::fromBytes(longer));
  const auto a = EndpointID::fromBytes(bytes);
  const auto b = EndpointID::fromHex(a->hex());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(std::hash<EndpointID>{}(*a), std::hash<EndpointID>{}(*b));
  std::unordered_set<EndpointID> set{*a};
  EXPECT_TRUE(set.contains(*b));
}

}  // namespace
}  // namespace tamsel::link
