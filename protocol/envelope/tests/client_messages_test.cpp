#include <gtest/gtest.h>

#include "protocol/envelope/message_coding.h"
#include "protocol/envelope/wire.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::kJob;
using testing::kJobJSON;
using testing::kWrongCount;

struct Example {
  ClientMessage message;
  std::string json;
  Subject subject;
};

// One example of every case built so far, in declaration order.
std::vector<Example> clientExamples() {
  const Hello hello{ProtocolVersion::v1(), ProtocolVersion::v3(), ClientKind::device, "Phone", std::nullopt};
  const JobRequest request{{JobSource::Path{"/tmp/a.wav"}}, std::nullopt, JobWords::none, "k"};
  const CaptionStart caption{StreamID{6}, 0, 16000, 32000, std::nullopt, {}, CaptionEngine::segments, std::nullopt};
  return {
      {{ClientMessage::Hello{hello}},
       R"({"hello":{"_0":{"kind":"device","maximumVersion":3,"minimumVersion":1,"name":"Phone"}}})",
       {}},
      {{ClientMessage::Status{{RequestID{7}}}}, R"({"status":{"_0":7}})", {RequestID{7}, {}, {}}},
      {{ClientMessage::Stats{{RequestID{8}}}}, R"({"stats":{"_0":8}})", {RequestID{8}, {}, {}}},
      {{ClientMessage::LiveStart{{StreamID{3}, Language{"en"}}}},
       R"({"liveStart":{"_0":{"language":"en","stream":3}}})",
       {{}, StreamID{3}, {}}},
      {{ClientMessage::LiveFinish{{StreamID{3}}}}, R"({"liveFinish":{"_0":3}})", {{}, StreamID{3}, {}}},
      {{ClientMessage::LiveCancel{{StreamID{4}}}}, R"({"liveCancel":{"_0":4}})", {{}, StreamID{4}, {}}},
      {{ClientMessage::CaptionStart{caption}},
       R"({"captionStart":{"_0":{"count":32000,"engine":"segments","from":0,"stream":6,"targets":[],"to":16000}}})",
       {{}, StreamID{6}, {}}},
      {{ClientMessage::CaptionCancel{{StreamID{6}}}}, R"({"captionCancel":{"_0":6}})", {{}, StreamID{6}, {}}},
      {{ClientMessage::JobStart{RequestID{9}, request}},
       R"({"jobStart":{"_0":9,"_1":{"clientJobKey":"k","source":{"path":{"_0":"\/tmp\/a.wav"}},"words":"none"}}})",
       {RequestID{9}, {}, {}}},
      {{ClientMessage::JobEndOfAudio{{kJob}}}, R"({"jobEndOfAudio":{"_0":)" + kJobJSON + "}}", {{}, {}, kJob}},
      {{ClientMessage::JobAttachAudio{kJob, StreamID{5}}},
       R"({"jobAttachAudio":{"_0":)" + kJobJSON + R"(,"stream":5}})",
       {{}, StreamID{5}, kJob}},
      {{ClientMessage::JobPause{{kJob}}}, R"({"jobPause":{"_0":)" + kJobJSON + "}}", {{}, {}, kJob}},
      {{ClientMessage::JobResume{{kJob}}}, R"({"jobResume":{"_0":)" + kJobJSON + "}}", {{}, {}, kJob}},
      {{ClientMessage::JobCancel{{kJob}}}, R"({"jobCancel":{"_0":)" + kJobJSON + "}}", {{}, {}, kJob}},
      {{ClientMessage::JobGet{RequestID{9}, kJob, std::nullopt}},
       R"({"jobGet":{"_0":9,"_1":)" + kJobJSON + "}}",
       {RequestID{9}, {}, kJob}},
      {{ClientMessage::JobGet{RequestID{9}, kJob, 4294967295u}},
       R"({"jobGet":{"_0":9,"_1":)" + kJobJSON + R"(,"afterWindow":4294967295}})",
       {RequestID{9}, {}, kJob}},
      {{ClientMessage::JobList{{RequestID{10}}}}, R"({"jobList":{"_0":10}})", {RequestID{10}, {}, {}}},
      {{ClientMessage::Mods{{RequestID{11}}}}, R"({"mods":{"_0":11}})", {RequestID{11}, {}, {}}},
      {{ClientMessage::ChooseMod{RequestID{12}, ModChoice{"older/slang"}}},
       R"({"chooseMod":{"_0":12,"_1":{"id":"older\/slang"}}})",
       {RequestID{12}, {}, {}}},
      {{ClientMessage::ChooseMod{RequestID{13}, ModChoice{}}},
       R"({"chooseMod":{"_0":13,"_1":{}}})",
       {RequestID{13}, {}, {}}},
  };
}

std::string frameText(const ClientMessage& message) {
  const Bytes bytes = *Wire::frame(message).value().messageBytes();
  return {bytes.begin(), bytes.end()};
}

std::expected<ClientMessage, DecodeError> readClientText(std::string_view text) {
  return Wire::clientMessage(testing::bytesOf(text));
}

TEST(ClientMessages, EveryCaseRoundTripsItsExactBytesAndSubject) {
  for (const auto& example : clientExamples()) {
    EXPECT_EQ(frameText(example.message), example.json);
    auto read = readClientText(example.json);
    ASSERT_TRUE(read.has_value()) << example.json << ": " << read.error().description();
    EXPECT_EQ(*read, example.message) << example.json;
    EXPECT_EQ(example.message.subject(), example.subject) << example.json;
    // The name is the JSON key.
    EXPECT_EQ(example.json.substr(2, example.message.name().size()), example.message.name());
  }
}

TEST(ClientMessages, LevelsNamesAndCases) {
  const auto& names = CaseNames<ClientMessage::Cases>::names;
  const std::vector<std::string_view> expected = {
      "hello",         "status",   "stats",         "liveStart",      "liveFinish", "liveCancel", "captionStart",
      "captionCancel", "jobStart", "jobEndOfAudio", "jobAttachAudio", "jobPause",   "jobResume",  "jobCancel",
      "jobGet",        "jobList",  "mods",          "chooseMod",      "input"};
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
  for (const auto& example : clientExamples()) {
    const bool isHello = example.message.name() == "hello";
    EXPECT_EQ(example.message.requiredLevel(),
              isHello ? std::nullopt : std::optional<AccessLevel>(AccessLevel::transcription));
    EXPECT_EQ(example.message.isPermitted(AccessLevel::input), isHello) << example.message.name();
    EXPECT_TRUE(example.message.isPermitted(AccessLevel::transcription)) << example.message.name();
  }
}

TEST(ClientMessages, ReadingRules) {
  EXPECT_EQ(readClientText(R"({"status":{"_0":7},"note":1})").value(),
            (ClientMessage{ClientMessage::Status{{RequestID{7}}}}));
  for (const char* bad : {R"({"status":{"_0":7},"stats":{"_0":8}})", R"({"Status":{"_0":7}})", "{}"}) {
    EXPECT_EQ(readClientText(bad).error().message, kWrongCount) << bad;
  }
  EXPECT_EQ(readClientText(R"({"jobGet":{"_0":9,"_1":)" + kJobJSON + R"(,"afterWindow":null}})").value(),
            (ClientMessage{ClientMessage::JobGet{RequestID{9}, kJob, std::nullopt}}));
  EXPECT_EQ(
      readClientText(R"({"jobGet":{"_0":9,"_1":)" + kJobJSON + R"(,"afterWindow":4294967296}})").error().codingPath,
      "jobGet.afterWindow");
  struct Missing {
    std::string json, path;
  };
  for (const auto& c : std::vector<Missing>{{R"({"status":{}})", "status"},
                                            {R"({"jobStart":{"_0":1}})", "jobStart"},
                                            {R"({"jobAttachAudio":{"_0":)" + kJobJSON + "}}", "jobAttachAudio"},
                                            {R"({"jobGet":{"_1":)" + kJobJSON + "}}", "jobGet"}}) {
    const auto error = readClientText(c.json).error();
    EXPECT_EQ(error.kind, DecodeError::Kind::keyNotFound) << c.json;
    EXPECT_EQ(error.codingPath, c.path) << c.json;
  }
  EXPECT_EQ(readClientText(R"({"liveFinish":{"_0":-1}})").error().codingPath, "liveFinish._0");
  EXPECT_EQ(readClientText(R"({"jobPause":{"_0":"0A1B2C3D-0000-4000-8000-000000000001"}})").error().kind,
            DecodeError::Kind::typeMismatch);
}

TEST(ClientMessages, EqualityIsCaseAndPayload) {
  const ClientMessage finish{ClientMessage::LiveFinish{{StreamID{3}}}};
  const ClientMessage cancel{ClientMessage::LiveCancel{{StreamID{3}}}};
  EXPECT_NE(finish, cancel);
  EXPECT_EQ(finish, (ClientMessage{ClientMessage::LiveFinish{{StreamID{3}}}}));
  EXPECT_NE(finish, (ClientMessage{ClientMessage::LiveFinish{{StreamID{4}}}}));
}

}  // namespace
}  // namespace tamsel::protocol
