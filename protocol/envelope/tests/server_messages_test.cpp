#include <gtest/gtest.h>

#include "protocol/envelope/wire.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::kJob;
using testing::kJobJSON;
using testing::kWrongCount;

JobSnapshot snapshot() {
  return {kJob,
          "k",
          {JobState::Running{}},
          1,
          3,
          MediaTime::microseconds(900000),
          MediaTime::samples(480000),
          std::nullopt,
          {{JobSource::Stream{StreamID{9}, 1440000}}, std::nullopt, JobWords::none, "k"}};
}
const std::string kSnapshotJSON =
    R"({"audioResumeFrom":{"timescale":16000,"value":480000},"clientJobKey":"k",)"
    R"("committedThrough":{"timescale":1000000,"value":900000},"id":)" +
    kJobJSON +
    R"(,"request":{"clientJobKey":"k","source":{"stream":{"stream":9,"totalSamples":1440000}},"words":"none"},)"
    R"("state":{"running":{}},"windowsCommitted":1,"windowsTotalEstimate":3})";

WindowResult window(std::uint32_t index) {
  return {index,        MediaTimeRange(MediaTime::samples(0), MediaTime::samples(16)),
          std::nullopt, "",
          {},           {},
          {},           WindowAdvance::reachedEnd};
}
std::string windowJSON(std::uint32_t index) {
  return R"({"advance":"reachedEnd","index":)" + std::to_string(index) +
         R"(,"range":{"end":{"timescale":16000,"value":16},"start":{"timescale":16000,"value":0}},)"
         R"("retimed":[],"text":"","tokens":[],"words":[]})";
}

CaptionWindowReport report() {
  const auto us = MediaTime::microseconds;
  return {us(0), us(0), us(0), us(0), us(0), us(5), us(0), 1, 0, WordTiming::spread, "vesk", std::nullopt};
}

// One example of every case built so far, in declaration order.
std::vector<std::pair<ServerMessage, std::string>> serverExamples() {
  const auto zero = R"({"timescale":1000000,"value":0})";
  return {
      {{ServerMessage::Welcome{{ProtocolVersion::v2(),
                                AccessLevel::transcription,
                                {Capability::status},
                                Limits::standard(),
                                "Tamsel",
                                "1"}}},
       R"({"welcome":{"_0":{"capabilities":["status"],"level":"transcription","limits":{"initialAudioCreditBytes":4194304,)"
       R"("maximumFrameBytes":16777216,"maximumStreams":8},"serverBuild":"1","serverName":"Tamsel","version":2}}})"},
      {{ServerMessage::Refused{{RefusalReason::unavailable, "quitting"}}},
       R"({"refused":{"_0":{"message":"quitting","reason":"unavailable"}}})"},
      {{ServerMessage::Error{
           {ProtocolErrorCode::creditExceeded, "too much audio", std::nullopt, StreamID{3}, std::nullopt}}},
       R"({"error":{"_0":{"code":"creditExceeded","message":"too much audio","stream":3}}})"},
      {{ServerMessage::Status{RequestID{7}, {{ModelState::Loading{}}, std::nullopt, false}}},
       R"({"status":{"_0":7,"_1":{"dictating":false,"model":{"loading":{}}}}})"},
      {{ServerMessage::Stats{RequestID{8}, Stats{{std::nullopt, std::nullopt, std::nullopt, "Linux", 1},
                                                 std::nullopt,
                                                 std::nullopt,
                                                 std::nullopt,
                                                 {},
                                                 "unknown",
                                                 {}}}},
       R"({"stats":{"_0":8,"_1":{"app":{"os":"Linux","pid":1},"gate":{"backgroundWaited":{"timescale":1,"value":0},)"
       R"("busy":false,"interactiveSessions":0,"interactiveWaiting":0},"memory":{"footprintBytes":0,"mlxActiveBytes":0,)"
       R"("mlxCacheBytes":0,"mlxCacheLimitBytes":0,"mlxPeakBytes":0},"thermalState":"unknown"}}})"},
      {{ServerMessage::Credit{{{StreamID{3}, 70400, 17600}}}},
       R"({"credit":{"_0":{"consumedThroughSample":17600,"grantedBytes":70400,"stream":3}}})"},
      {{ServerMessage::LiveReady{{StreamID{3}}}}, R"({"liveReady":{"_0":3}})"},
      {{ServerMessage::LiveTranscript{{{StreamID{3}, 1, "hi", false, 2}}}},
       R"({"liveTranscript":{"_0":{"frozenUTF16":2,"isFinal":false,"revision":1,"stream":3,"text":"hi"}}})"},
      {{ServerMessage::LiveProgress{{{StreamID{3}, 4, 1600, 1}}}},
       R"({"liveProgress":{"_0":{"audioThroughSample":1600,"decode":4,"revision":1,"stream":3}}})"},
      {{ServerMessage::LiveDone{{StreamID{3}}}}, R"({"liveDone":{"_0":3}})"},
      {{ServerMessage::CaptionAccepted{StreamID{3}, 480000}}, R"({"captionAccepted":{"_0":3,"readThrough":480000}})"},
      {{ServerMessage::CaptionSegment{StreamID{3},
                                      {0,
                                       MediaTimeRange(MediaTime::samples(0), MediaTime::samples(0)),
                                       std::nullopt,
                                       "",
                                       DecodeStop::maxTokens,
                                       {},
                                       WordTiming::aligned,
                                       {},
                                       {}}}},
       R"({"captionSegment":{"_0":3,"_1":{"cues":[],"index":0,"range":{"end":{"timescale":16000,"value":0},)"
       R"("start":{"timescale":16000,"value":0}},"stop":"maxTokens","text":"","translations":[],)"
       R"("wordTiming":"aligned","words":[]}}})"},
      {{ServerMessage::CaptionDone{StreamID{3}, std::nullopt}}, R"({"captionDone":{"_0":3}})"},
      {{ServerMessage::CaptionDone{StreamID{3}, report()}},
       std::string(R"({"captionDone":{"_0":3,"_1":{"batches":1,"decode":)") + zero + R"(,"encoder":)" + zero +
           R"(,"gateWait":)" + zero + R"(,"pack":"vesk","prefill":)" + zero + R"(,"segments":0,"speech":)" + zero +
           R"(,"timing":)" + zero + R"(,"wall":{"timescale":1000000,"value":5},"wordTiming":"spread"}}})"},
      {{ServerMessage::JobStarted{RequestID{9}, snapshot()}}, R"({"jobStarted":{"_0":9,"_1":)" + kSnapshotJSON + "}}"},
      {{ServerMessage::JobChanged{{snapshot()}}}, R"({"jobChanged":{"_0":)" + kSnapshotJSON + "}}"},
      {{ServerMessage::JobWindow{kJob, window(2)}},
       R"({"jobWindow":{"_0":)" + kJobJSON + R"(,"_1":)" + windowJSON(2) + "}}"},
      {{ServerMessage::JobDetail{RequestID{10}, snapshot(), {}}},
       R"({"jobDetail":{"_0":10,"_1":)" + kSnapshotJSON + R"(,"_2":[]}})"},
      {{ServerMessage::JobDetail{RequestID{10}, snapshot(), {window(0), window(1)}}},
       R"({"jobDetail":{"_0":10,"_1":)" + kSnapshotJSON + R"(,"_2":[)" + windowJSON(0) + "," + windowJSON(1) + "]}}"},
      {{ServerMessage::Jobs{RequestID{11}, {}}}, R"({"jobs":{"_0":11,"_1":[]}})"},
      {{ServerMessage::Mods{RequestID{12}, {"this pack", std::nullopt, {}, 0, std::nullopt}}},
       R"({"mods":{"_0":12,"_1":{"entries":[],"otherPacks":0,"packTitle":"this pack"}}})"},
      {{ServerMessage::Input{{TamselToInput::SetSubmitPending{true}}}},
       R"({"input":{"_0":{"setSubmitPending":{"pending":true}}}})"},
  };
}

std::expected<ServerMessage, DecodeError> readServerText(std::string_view text) {
  return Wire::serverMessage(testing::bytesOf(text));
}

TEST(ServerMessages, EveryCaseRoundTripsItsExactBytes) {
  std::set<std::string_view> covered;
  for (const auto& [message, json] : serverExamples()) {
    const Bytes bytes = *Wire::frame(message).value().messageBytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), json);
    auto read = readServerText(json);
    ASSERT_TRUE(read.has_value()) << json << ": " << read.error().description();
    EXPECT_EQ(*read, message) << json;
    covered.insert(message.name());
  }
  EXPECT_EQ(covered.size(), std::variant_size_v<ServerMessage::Cases::Variant>);
}

TEST(ServerMessages, ReadingRules) {
  EXPECT_EQ(readServerText(R"({"liveReady":{"_0":3},"x":{},"LiveDone":{}})").value(),
            (ServerMessage{ServerMessage::LiveReady{{StreamID{3}}}}));
  for (const char* bad :
       {R"({"liveDone":{"_0":3},"liveReady":{"_0":3}})", "{}", R"({"LiveReady":{"_0":3}})", R"({"note":1})"}) {
    const auto error = readServerText(bad).error();
    EXPECT_EQ(error.message, kWrongCount) << bad;
    EXPECT_EQ(error.codingPath, "") << bad;
  }
  EXPECT_EQ(readServerText(R"({"liveDone":{}})").error().kind, DecodeError::Kind::keyNotFound);
  EXPECT_EQ(readServerText(R"({"liveDone":3})").error().kind, DecodeError::Kind::typeMismatch);
  EXPECT_EQ(readServerText(R"(7)").error().kind, DecodeError::Kind::typeMismatch);
  EXPECT_EQ(readServerText(R"({"captionDone":{"_0":3,"_1":null}})").value(),
            (ServerMessage{ServerMessage::CaptionDone{StreamID{3}, std::nullopt}}));
  EXPECT_EQ(readServerText(R"({"captionAccepted":{"_0":3,"_1":480000}})").error().kind, DecodeError::Kind::keyNotFound);
  EXPECT_EQ(readServerText(R"({"jobDetail":{"_0":10,"_1":)" + kSnapshotJSON + "}}").error().kind,
            DecodeError::Kind::keyNotFound);
  EXPECT_EQ(readServerText(R"({"jobs":{"_0":11,"_1":[{}]}})").error().codingPath, "jobs._1[0]");
}

TEST(ServerMessages, Equality) {
  const ServerMessage ready{ServerMessage::LiveReady{{StreamID{3}}}};
  const ServerMessage done{ServerMessage::LiveDone{{StreamID{3}}}};
  EXPECT_NE(ready, done);
  const ServerMessage inOrder{ServerMessage::JobDetail{RequestID{1}, snapshot(), {window(0), window(1)}}};
  const ServerMessage swapped{ServerMessage::JobDetail{RequestID{1}, snapshot(), {window(1), window(0)}}};
  EXPECT_NE(inOrder, swapped);
  EXPECT_NE((ServerMessage{ServerMessage::CaptionDone{StreamID{3}, std::nullopt}}),
            (ServerMessage{ServerMessage::CaptionDone{StreamID{3}, report()}}));
}

TEST(ServerMessages, NonFiniteValuesAreNotSent) {
  const ServerMessage downloading{ServerMessage::Status{
      RequestID{1}, {{ModelState::Downloading{std::numeric_limits<double>::infinity()}}, {}, false}}};
  EXPECT_FALSE(Wire::frame(downloading).has_value());
  const ServerMessage fine{ServerMessage::Status{RequestID{1}, {{ModelState::Downloading{0.25}}, {}, false}}};
  EXPECT_EQ(Wire::serverMessage(*Wire::frame(fine).value().messageBytes()).value(), fine);
}

}  // namespace
}  // namespace tamsel::protocol
