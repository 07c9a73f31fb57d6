#include "protocol/wire/identifiers.h"

#include <gtest/gtest.h>

#include "protocol/wire/protocol_error.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::expectRoundTrip;
using testing::read;
using testing::readError;

const platform::Uuid kJob = *platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001");

TEST(Identifiers, WireAndTextForms) {
  expectRoundTrip(StreamID{18446744073709551615u}, "18446744073709551615");
  EXPECT_EQ(StreamID{18446744073709551615u}.description(), "s18446744073709551615");
  EXPECT_EQ(StreamID{7}.description(), "s7");
  expectRoundTrip(RequestID{7}, "7");
  expectRoundTrip(Language{"en-US"}, R"("en-US")");
  expectRoundTrip(JobID{kJob}, R"({"rawValue":"0A1B2C3D-0000-4000-8000-000000000001"})");
  // A bare UUID (as the input-method link writes its operation identifiers) is its text.
  expectRoundTrip(kJob, R"("0A1B2C3D-0000-4000-8000-000000000001")");
  EXPECT_EQ(readError<platform::Uuid>(R"("0A1B2C3D")").kind, DecodeError::Kind::dataCorrupted);
  EXPECT_EQ(JobID{kJob}.description(), "0A1B2C3D-0000-4000-8000-000000000001");
}

TEST(Identifiers, ReadingFailures) {
  EXPECT_EQ(readError<JobID>(R"("0A1B2C3D-0000-4000-8000-000000000001")").kind, DecodeError::Kind::typeMismatch);
  EXPECT_EQ(readError<JobID>(R"({"rawValue":"not-a-uuid"})").kind, DecodeError::Kind::dataCorrupted);
  EXPECT_EQ(readError<JobID>(R"({"rawValue":"not-a-uuid"})").codingPath, "rawValue");
  EXPECT_FALSE(decodeText<StreamID>("-1").has_value());
  EXPECT_FALSE(decodeText<RequestID>("1.5").has_value());
  // Lower-case digits read; the text is always written upper case.
  EXPECT_EQ(read<JobID>(R"({"rawValue":"0a1b2c3d-0000-4000-8000-000000000001"})"), JobID{kJob});
}

TEST(ProtocolErrors, OptionalIdentifiersLeftOutAndCodesExact) {
  expectRoundTrip(ProtocolError{ProtocolErrorCode::forbidden, "no", {}, {}, {}},
                  R"({"code":"forbidden","message":"no"})");
  expectRoundTrip(ProtocolError{ProtocolErrorCode::unknownJob, "gone", RequestID{4}, StreamID{5}, JobID{kJob}},
                  R"({"code":"unknownJob","job":{"rawValue":"0A1B2C3D-0000-4000-8000-000000000001"},)"
                  R"("message":"gone","request":4,"stream":5})");
  EXPECT_EQ(read<ProtocolErrorCode>(R"("unknownJob")"), ProtocolErrorCode::unknownJob);
  EXPECT_EQ(readError<ProtocolErrorCode>(R"("UnknownJob")").kind, DecodeError::Kind::dataCorrupted);
  EXPECT_EQ(name(ProtocolErrorCode::creditExceeded), "creditExceeded");
  EXPECT_EQ(parse<ProtocolErrorCode>("tooManyStreams"), ProtocolErrorCode::tooManyStreams);
  EXPECT_EQ(parse<ProtocolErrorCode>("TooManyStreams"), std::nullopt);
  EXPECT_EQ((ProtocolError{ProtocolErrorCode::failed, "x", {}, {}, {}}.description()), "failed: x");
}

}  // namespace
}  // namespace tamsel::protocol
