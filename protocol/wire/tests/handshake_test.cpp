#include "protocol/wire/handshake.h"

#include <gtest/gtest.h>

#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::expectRoundTrip;
using testing::read;
using testing::readError;

Hello hello(std::uint16_t minimum, std::uint16_t maximum) {
  return {ProtocolVersion{minimum}, ProtocolVersion{maximum}, ClientKind::inputMethod, "Tamsel Input", std::nullopt};
}

TEST(Hello, AgreedVersionIsTheNewestBothSpeak) {
  struct Case {
    std::uint16_t minimum, maximum;
    std::optional<std::uint16_t> agreed;
  };
  for (const auto& c : std::vector<Case>{{1, 3, 3}, {1, 2, 2}, {2, 9, 3}, {4, 6, {}}, {0, 0, {}}, {3, 2, {}}, {0, 1, 1}}) {
    const auto agreed = hello(c.minimum, c.maximum).agreedVersion(ProtocolVersion::oldest(), ProtocolVersion::current());
    EXPECT_EQ(agreed.has_value(), c.agreed.has_value()) << c.minimum << "-" << c.maximum;
    if (agreed && c.agreed) {
      EXPECT_EQ(agreed->rawValue, *c.agreed);
    }
  }
}

TEST(Hello, WireFormAndBuild) {
  expectRoundTrip(hello(1, 3), R"({"kind":"inputMethod","maximumVersion":3,"minimumVersion":1,"name":"Tamsel Input"})");
  Hello withBuild = hello(1, 3);
  withBuild.build = "1.2 b45";
  expectRoundTrip(withBuild,
                  R"({"build":"1.2 b45","kind":"inputMethod","maximumVersion":3,"minimumVersion":1,"name":"Tamsel Input"})");
  EXPECT_EQ(read<Hello>(R"({"build":null,"kind":"inputMethod","maximumVersion":3,"minimumVersion":1,"name":"Tamsel Input"})"),
            hello(1, 3));
  EXPECT_FALSE(decodeText<Hello>(R"({"kind":"inputMethod","maximumVersion":65536,"minimumVersion":1,"name":"x"})"));
  EXPECT_FALSE(decodeText<Hello>(R"({"kind":"robot","maximumVersion":3,"minimumVersion":1,"name":"x"})"));
  EXPECT_EQ(readError<Hello>(R"({"kind":"inputMethod","maximumVersion":3,"minimumVersion":1})").kind,
            DecodeError::Kind::keyNotFound);
}

Welcome welcome(std::set<Capability> capabilities) {
  return {ProtocolVersion::v3(), AccessLevel::transcription, std::move(capabilities), Limits::standard(), "Tamsel",
          "1.0 b7"};
}

TEST(Welcome, WireFormCapabilitiesAndLimits) {
  expectRoundTrip(Limits::standard(),
                  R"({"initialAudioCreditBytes":4194304,"maximumFrameBytes":16777216,"maximumStreams":8})");
  expectRoundTrip(welcome({}),
                  R"({"capabilities":[],"level":"transcription","limits":{"initialAudioCreditBytes":4194304,)"
                  R"("maximumFrameBytes":16777216,"maximumStreams":8},"serverBuild":"1.0 b7","serverName":"Tamsel",)"
                  R"("version":3})");
  const auto both = welcome({Capability::input, Capability::keyboard});
  EXPECT_EQ(read<Welcome>(testing::wireText(both)), both);

  const std::string limits = R"("limits":{"initialAudioCreditBytes":0,"maximumFrameBytes":1048576,"maximumStreams":0})";
  const auto text = [&](std::string capabilities, std::string extra = "") {
    return R"({"capabilities":)" + capabilities + R"(,"level":"input",)" + limits +
           R"(,"serverBuild":"b","serverName":"Tamsel","version":3)" + extra + "}";
  };
  EXPECT_EQ(read<Welcome>(text(R"(["input","input","keyboard"])")).capabilities,
            (std::set<Capability>{Capability::input, Capability::keyboard}));
  EXPECT_EQ(read<Welcome>(text(R"(["keyboard"])", R"(,"future":true)")).capabilities,
            std::set<Capability>{Capability::keyboard});
  EXPECT_EQ(readError<Welcome>(text(R"(["input","teleport"])")).codingPath, "capabilities[1]");
  EXPECT_FALSE(decodeText<Welcome>(R"({"capabilities":[],"level":"input","serverBuild":"b","serverName":"s","version":3})"));
}

TEST(Refusal, ReasonsAreExact) {
  expectRoundTrip(Refusal{RefusalReason::version, "no common version"},
                  R"({"message":"no common version","reason":"version"})");
  EXPECT_EQ(readError<Refusal>(R"({"message":"m","reason":"busy"})").codingPath, "reason");
}

TEST(Vocabulary, CasesInDeclarationOrderAndWireStrings) {
  EXPECT_EQ(allCases<AccessLevel>(), (std::array{AccessLevel::input, AccessLevel::transcription}));
  const auto capabilities = allCases<Capability>();
  ASSERT_EQ(capabilities.size(), 10u);
  EXPECT_EQ(capabilities.front(), Capability::status);
  EXPECT_EQ(capabilities.back(), Capability::keyboard);
  for (auto capability : capabilities) EXPECT_EQ(parse<Capability>(name(capability)), capability);
  EXPECT_EQ(name(ClientKind::browserExtension), "browserExtension");
  EXPECT_EQ(name(RefusalReason::notPellwick), "notPellwick");
  EXPECT_EQ(parse<ClientKind>("InputMethod"), std::nullopt);
  EXPECT_LT(ProtocolVersion::v1(), ProtocolVersion::v3());
  EXPECT_EQ(ProtocolVersion::current(), ProtocolVersion{3});
}

}  // namespace
}  // namespace tamsel::protocol
