#include <gtest/gtest.h>

#include "protocol/envelope/wire.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

const std::string kHelloJSON =
    R"({"hello":{"_0":{"kind":"inputMethod","maximumVersion":3,"minimumVersion":1,"name":"Tamsel Input"}}})";

ClientMessage inputMethodHello() {
  return {ClientMessage::Hello{
      {ProtocolVersion::oldest(), ProtocolVersion::current(), ClientKind::inputMethod, "Tamsel Input", std::nullopt}}};
}

std::string messageText(const Frame& frame) {
  const Bytes& bytes = *frame.messageBytes();
  return {bytes.begin(), bytes.end()};
}

using testing::bytesOf;

TEST(Envelopes, HelloFrameIsSortedCompactJSON) {
  const Frame frame = Wire::frame(inputMethodHello()).value();
  EXPECT_EQ(messageText(frame), kHelloJSON);
  const Bytes encoded = frame.encoded();
  EXPECT_EQ(readBigEndian<std::uint32_t>(encoded, 0), kHelloJSON.size() + 1);
  EXPECT_EQ(encoded[4], 0);
  EXPECT_EQ(Wire::clientMessage(*frame.messageBytes()).value(), inputMethodHello());
}

TEST(Envelopes, ServerHandshakeCasesRoundTrip) {
  const platform::Uuid job = *platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");
  const std::vector<std::pair<ServerMessage, std::string>> cases = {
      {{ServerMessage::Welcome{
           {ProtocolVersion::v3(), AccessLevel::input, {Capability::input}, {1048576, 0, 0}, "Tamsel", "1.0 b7"}}},
       R"({"welcome":{"_0":{"capabilities":["input"],"level":"input","limits":{"initialAudioCreditBytes":0,)"
       R"("maximumFrameBytes":1048576,"maximumStreams":0},"serverBuild":"1.0 b7","serverName":"Tamsel",)"
       R"("version":3}}})"},
      {{ServerMessage::Refused{{RefusalReason::notAuthorized, "not served here"}}},
       R"({"refused":{"_0":{"message":"not served here","reason":"notAuthorized"}}})"},
      {{ServerMessage::Error{{ProtocolErrorCode::forbidden, "input needs the input level", {}, {}, {}}}},
       R"({"error":{"_0":{"code":"forbidden","message":"input needs the input level"}}})"},
      {{ServerMessage::Error{{ProtocolErrorCode::unknownJob, "no job", RequestID{2}, StreamID{3}, JobID{job}}}},
       R"({"error":{"_0":{"code":"unknownJob","job":{"rawValue":"0A1B2C3D-0000-4000-8000-000000000001"},)"
       R"("message":"no job","request":2,"stream":3}}})"},
  };
  for (const auto& [message, text] : cases) {
    const Frame frame = Wire::frame(message).value();
    EXPECT_EQ(messageText(frame), text);
    EXPECT_EQ(Wire::serverMessage(*frame.messageBytes()).value(), message) << text;
  }
  EXPECT_EQ(cases[1].first.name(), "refused");
  EXPECT_NE(cases[2].first, cases[3].first);
}

TEST(Envelopes, ReadingRules) {
  // Unknown keys beside the one case key pass; spacing and "\/" are accepted.
  EXPECT_EQ(Wire::clientMessage(bytesOf(R"( {"note":1, "hello" : {"_0":{"kind":"inputMethod","maximumVersion":3,)"
                                        R"("minimumVersion":1,"name":"Tamsel Input","x":[]}}} )"))
                .value(),
            inputMethodHello());
  using testing::kWrongCount;
  for (const std::string bad : {"{}", R"({"Hello":{}})", R"({"note":1})"}) {
    const auto error = Wire::clientMessage(bytesOf(bad)).error();
    EXPECT_EQ(error.kind, DecodeError::Kind::typeMismatch) << bad;
    EXPECT_EQ(error.message, kWrongCount) << bad;
    EXPECT_EQ(error.codingPath, "") << bad;
  }
  EXPECT_EQ(Wire::serverMessage(bytesOf(R"({"welcome":{},"refused":{}})")).error().message, kWrongCount);
  EXPECT_EQ(Wire::serverMessage(bytesOf(R"({"refused":{"_0":{"message":"m"}}})")).error().codingPath, "refused._0");
  EXPECT_EQ(Wire::clientMessage(bytesOf(R"({"hello":7})")).error().kind, DecodeError::Kind::typeMismatch);
  EXPECT_EQ(Wire::clientMessage(bytesOf(R"([])")).error().kind, DecodeError::Kind::typeMismatch);
  EXPECT_EQ(Wire::clientMessage(bytesOf("")).error().kind, DecodeError::Kind::invalidJSON);
  EXPECT_EQ(Wire::clientMessage(bytesOf(R"({"hello":{"_0":{}}} trailing)")).error().kind,
            DecodeError::Kind::invalidJSON);
}

TEST(Envelopes, DeeplyNestedUnknownValuesAreSkippedWithoutRecursion) {
  const std::string nested = std::string(200000, '[') + std::string(200000, ']');
  const std::string text = R"({"hello":{"_0":{"kind":"inputMethod","maximumVersion":3,"minimumVersion":1,)"
                           R"("name":"Tamsel Input","deep":)" +
                           nested + "}}}";
  EXPECT_EQ(Wire::clientMessage(bytesOf(text)).value(), inputMethodHello());
  EXPECT_FALSE(Wire::clientMessage(bytesOf(std::string(200000, '['))).has_value());
}

TEST(Envelopes, HelloNeedsNoLevelAndNamesNothing) {
  const ClientMessage hello = inputMethodHello();
  EXPECT_EQ(hello.name(), "hello");
  EXPECT_EQ(hello.requiredLevel(), std::nullopt);
  EXPECT_TRUE(hello.isPermitted(AccessLevel::input));
  EXPECT_TRUE(hello.isPermitted(AccessLevel::transcription));
  EXPECT_EQ(hello.subject(), Subject{});
}

}  // namespace
}  // namespace tamsel::protocol
