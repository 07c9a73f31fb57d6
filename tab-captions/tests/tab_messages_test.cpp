#include "tab-captions/tab_messages.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::tab_captions {
namespace {

// Every kind of message: read from its text, it is the record given, and written and read back it
// is that record again.
TEST(TabMessages, EveryKindReadsAndWritesBack) {
  const std::pair<const char*, TabClientMessage> client[] = {
      {R"({"type":"hello","version":2,"sampleRate":16000,"userAgent":"Mozilla/5.0"})",
       ClientHello{2, 16000, "Mozilla/5.0"}},
      {R"({"type":"media","wall":1.7e12,"reason":"seek","videoId":"v1","mediaTime":12.5,"playing":true,"rate":1.5,"ad":false})",
       MediaSample{1.7e12, MediaReason::seek, "v1", 12.5, true, 1.5, false}},
      {R"({"type":"media","wall":5,"reason":"tick","videoId":null,"mediaTime":0,"playing":false,"rate":1,"ad":true})",
       MediaSample{5, MediaReason::tick, std::nullopt, 0, false, 1, true}},
      {R"({"type":"shown","kind":"cues","run":3,"rev":7,"wall":100.25,"revealed":4,"message":"ignored"})",
       ShownAck{ShownAck::Kind::cues, 3, 7, 100.25, 4}},
      {R"({"type":"configure","lanes":[]})", TabConfig{std::nullopt, std::nullopt, {}}},
      {R"({"type":"configure","language":"fr","target":"English","lanes":["segments","live","translation"]})",
       TabConfig{"fr", "English", {TabLane::segments, TabLane::live, TabLane::translation}}},
  };
  for (const auto& [text, message] : client) {
    EXPECT_EQ(decodeClientMessage(text).value(), message) << text;
    EXPECT_EQ(decodeClientMessage(encodeClientMessage(message).value()).value(), message) << text;
  }
  const std::pair<const char*, TabHostMessage> host[] = {
      {R"({"type":"ready","version":2,"model":"qwen3-asr","lanes":["live"],"available":["live","segments"],"pulse":0.4,"host":"desk"})",
       HostReady{2, "qwen3-asr", {TabLane::live}, {TabLane::live, TabLane::segments}, std::nullopt, std::nullopt, 0.4, "desk"}},
      {R"({"type":"live","run":1,"target":"German","session":2,"rev":9,"text":"Guten Tag","stable":5,"language":"German","audioWall":1000,"sentWall":1001.5})",
       LiveText{1, "German", 2, 9, "Guten Tag", 5, "German", 1000, 1001.5}},
      {R"({"type":"cues","run":2,"rev":1,"ad":false,"cues":[{"start":1,"end":2.5,"lines":["a/b"],"original":["c"]},{"start":3,"end":4,"lines":[]}],"start":1,"end":4,"audioWall":9,"sentWall":10})",
       CueBatch{2, 1, std::nullopt, false, std::nullopt,
                {WireCue{1, 2.5, {"a/b"}, std::vector<std::string>{"c"}}, WireCue{3, 4, {}, std::nullopt}}, 1, 4, 9, 10}},
      {R"({"type":"reset","run":4,"reason":"config"})", RunReset{4, MediaReason::config}},
      {R"({"type":"error","message":"protocol v1 at 8000 Hz"})", HostError{"protocol v1 at 8000 Hz"}},
  };
  for (const auto& [text, message] : host) {
    EXPECT_EQ(decodeHostMessage(text).value(), message) << text;
    EXPECT_EQ(decodeHostMessage(encodeHostMessage(message).value()).value(), message) << text;
  }
}

TEST(TabMessages, WritesFlatObjectsWithoutAbsentKeysOrEscapedSolidus) {
  const auto error = nlohmann::json::parse(encodeHostMessage(HostError{"bad"}).value());
  EXPECT_EQ(error, (nlohmann::json{{"type", "error"}, {"message", "bad"}}));
  const auto media = nlohmann::json::parse(encodeClientMessage(MediaSample{1, MediaReason::play, {}, 2, true, 1, false}).value());
  EXPECT_FALSE(media.contains("videoId"));
  EXPECT_EQ(media.size(), 7u);
  const std::string cues = encodeHostMessage(CueBatch{1, 1, "https://v/1", false, {}, {WireCue{0, 1, {"1/2"}, {}}}, 0, 1, 0, 0}).value();
  EXPECT_NE(cues.find(R"("videoId":"https://v/1")"), std::string::npos) << cues;
  EXPECT_EQ(cues.find("\\/"), std::string::npos) << cues;
  // A non-finite number cannot be written, so such a message is never sent.
  EXPECT_FALSE(encodeHostMessage(LiveText{1, {}, 1, 1, "x", 1, {}, std::nan(""), 0}));
  EXPECT_FALSE(encodeHostMessage(CueBatch{1, 1, {}, false, {}, {}, 0, std::numeric_limits<double>::infinity(), 0, 0}));
  // The stored settings: the record alone, without "type".
  const TabConfig settings{"en", std::nullopt, {TabLane::live}};
  EXPECT_EQ(nlohmann::json::parse(encodeTabConfig(settings).value()), (nlohmann::json{{"language", "en"}, {"lanes", {"live"}}}));
  EXPECT_EQ(decodeTabConfig(encodeTabConfig(settings).value()).value(), settings);
}

TEST(TabMessages, UnreadableMessagesFailWhole) {
  const char* unreadable[] = {
      R"({"type":"media","wall":1,"reason":"tick","mediaTime":0,"playing":true,"rate":1})",                 // no "ad"
      R"({"type":"media","wall":1,"reason":"Tick","mediaTime":0,"playing":true,"rate":1,"ad":false})",     // enum case
      R"({"type":"configure","lanes":["live","subtitles"]})",                                               // one bad lane
      R"({"type":"configure"})",                                                                            // no lanes
      R"({"type":"shown","kind":"live","run":1.5,"rev":1,"wall":0})",                                       // fractional Int
      R"({"type":"hello","version":null,"sampleRate":16000,"userAgent":""})",                               // null required
      R"({"type":"hello","version":"2","sampleRate":16000,"userAgent":""})",                                // wrong type
      R"({"version":2,"sampleRate":16000,"userAgent":""})",                                                 // no type
      R"({"type":7})",
      R"([1,2])",
      R"({"type":"hello",)",
  };
  for (const char* text : unreadable) EXPECT_FALSE(decodeClientMessage(text)) << text;
  const auto hello = decodeClientMessage(R"({"type":"Hello","version":2,"sampleRate":16000,"userAgent":""})");
  ASSERT_FALSE(hello);
  EXPECT_EQ(hello.error().codingPath, "type");
  EXPECT_EQ(hello.error().message, "unknown client message Hello");
  EXPECT_EQ(decodeHostMessage(R"({"type":"hello"})").error().message, "unknown host message hello");
  EXPECT_TRUE(decodeClientMessage(R"({"type":"shown","kind":"live","run":2.0,"rev":1,"wall":0})"));  // whole
}

TEST(TabMessages, MediaSamplesContinueARunUntilASeekOrAnotherVideoOrAd) {
  const MediaSample a{0, MediaReason::tick, std::nullopt, 0, true, 1, false};
  MediaSample b = a;
  b.reason = MediaReason::pause;
  EXPECT_TRUE(b.continues(a));
  b.reason = MediaReason::seek;
  EXPECT_FALSE(b.continues(a));
  b.reason = MediaReason::rate;
  b.videoId = "v";
  EXPECT_FALSE(b.continues(a));
  MediaSample c = a;
  c.ad = true;
  EXPECT_FALSE(c.continues(a));
  c = a;
  c.videoId = "v";
  b.videoId = "v";
  EXPECT_TRUE(b.continues(c));
}

// The frame's bytes as the extension's side writes them, here by Python's struct.
TEST(PCMFrame, ReadsBytesWrittenByPythonsStruct) {
  platform::testing::TempFolder folder("pcm-frame");
  const auto file = folder.path() / "frame";
  platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " -c \"import struct,sys; sys.stdout.buffer.write(struct.pack('<d4f', 1734567890123.25, 0.5, -1.0, 3.0e-8, 65504.0))\" > " + file.string());
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), 24u);
  const auto frame = PCMFrame::from(bytes);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->wall, 1734567890123.25);
  EXPECT_EQ(frame->samples, (std::vector<float>{0.5f, -1.0f, 3.0e-8f, 65504.0f}));

  for (std::size_t size : {0, 4, 7, 10, 13}) EXPECT_FALSE(PCMFrame::from(std::vector<std::uint8_t>(size))) << size;
  const auto empty = PCMFrame::from(std::vector<std::uint8_t>(8));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->samples.empty());
  EXPECT_EQ(empty->seconds(), 0.0);
  EXPECT_EQ(PCMFrame::from(std::vector<std::uint8_t>(8 + 4 * 16000))->seconds(), 1.0);
}

}  // namespace
}  // namespace tamsel::tab_captions
