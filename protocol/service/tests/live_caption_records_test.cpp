#include <gtest/gtest.h>

#include "protocol/service/caption_segment.h"
#include "protocol/service/caption_start.h"
#include "protocol/service/caption_window_report.h"
#include "protocol/service/live_stream.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::expectRoundTrip;
using testing::read;
using testing::readError;

TEST(LiveRecords, WireForms) {
  expectRoundTrip(LiveStart{StreamID{3}, std::nullopt}, R"({"stream":3})");
  expectRoundTrip(LiveStart{StreamID{3}, Language{"de"}}, R"({"language":"de","stream":3})");
  EXPECT_EQ(read<LiveStart>(R"({"stream":3,"language":null})"), (LiveStart{StreamID{3}, std::nullopt}));
  expectRoundTrip(LiveTranscript{StreamID{3}, 2, "hello there", false, 0},
                  R"({"frozenUTF16":0,"isFinal":false,"revision":2,"stream":3,"text":"hello there"})");
  expectRoundTrip(LiveTranscript{StreamID{3}, 3, "hello there.", true, std::nullopt},
                  R"({"isFinal":true,"revision":3,"stream":3,"text":"hello there."})");
  // Read as the peer sent it, also when it does not match the text.
  EXPECT_EQ(read<LiveTranscript>(R"({"frozenUTF16":-5,"isFinal":false,"revision":1,"stream":3,"text":""})").frozenUTF16,
            -5);
  expectRoundTrip(LiveProgress{StreamID{3}, 12, 17600, 2},
                  R"({"audioThroughSample":17600,"decode":12,"revision":2,"stream":3})");
  expectRoundTrip(AudioCredit{StreamID{3}, 70400, 17600},
                  R"({"consumedThroughSample":17600,"grantedBytes":70400,"stream":3})");
  EXPECT_EQ(readError<AudioCredit>(R"({"consumedThroughSample":1,"stream":3})").kind, DecodeError::Kind::keyNotFound);
}

CaptionStart window(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
  return {StreamID{5}, from, to, count, std::nullopt, {}, CaptionEngine::segments, std::nullopt};
}

TEST(CaptionStart, WireFormAndReadingRules) {
  CaptionStart start = window(0, 160000, 480000);
  start.sourceLanguage = Language{"en"};
  start.targets = {Language{"de"}, Language{"fr"}};
  start.engine = CaptionEngine::streaming;
  start.streamingSettings = {{{"player.streaming.pulseSeconds", "0.64"}}};
  expectRoundTrip(start,
                  R"({"count":480000,"engine":"streaming","from":0,"sourceLanguage":"en",)"
                  R"("stream":5,"streamingSettings":{"player.streaming.pulseSeconds":"0.64"},)"
                  R"("targets":["de","fr"],"to":160000})");
  expectRoundTrip(window(0, 0, 0), R"({"count":0,"engine":"segments","from":0,"stream":5,"targets":[],"to":0})");
  for (const char* engine : {"Streaming", "segment", ""}) {
    const std::string text = std::string(R"({"count":0,"engine":")") + engine + R"(","from":0,"stream":5,"targets":[],"to":0})";
    EXPECT_EQ(readError<CaptionStart>(text).codingPath, "engine") << engine;
  }
  EXPECT_EQ(readError<CaptionStart>(R"({"count":0,"engine":"segments","from":0,"stream":5,"to":0})").kind,
            DecodeError::Kind::keyNotFound);
  EXPECT_EQ(readError<CaptionStart>(
                R"({"count":0,"engine":"segments","from":0,"stream":5,"targets":[],"to":0,"streamingSettings":{"a":1}})")
                .codingPath,
            "streamingSettings.a");
}

TEST(CaptionStart, WindowValidity) {
  EXPECT_TRUE(window(0, 0, 0).isValid());
  EXPECT_TRUE(window(10, 10, 9223372036854775807u).isValid());
  EXPECT_FALSE(window(10, 9, 100).isValid());
  EXPECT_FALSE(window(0, 101, 100).isValid());
  EXPECT_FALSE(window(0, 0, 9223372036854775808u).isValid());
}

TEST(CaptionStreamingSettings, KnownFiniteNumbersOnly) {
  const auto settings = CaptionStreamingSettings::read({
      {"player.streaming.pulseSeconds", "0.64"},
      {"player.streaming.rightSeconds", "nan"},
      {"player.streaming.audioSeconds", "inf"},
      {"player.streaming.textSlots", "256.9"},
      {"player.streaming.maxTokensPerPulse", "-3.7"},
      {"player.streaming.draftLookahead", "1e300"},
      {"player.streaming.sourceWords", "+4"},
      {"player.streaming.translationWords", "4 words"},
      {"player.streaming.brannet", "0"},
      {"player.streaming.stopAtLine", "0.5"},
      {"player.streaming.holdFirstEstimate", "yes"},
      {"player.streaming.batchedKernel", "1"},
      {"pulseSeconds", "9"},
  });
  CaptionStreamingSettings expected;
  expected.pulseSeconds = 0.64;
  expected.textSlots = 256;
  expected.maxTokensPerPulse = -3;
  expected.sourceWords = 4;
  expected.brannet = false;
  expected.stopAtLine = true;
  EXPECT_EQ(settings, expected);
}

TEST(CaptionSegment, WireFormAndWords) {
  const TimedWord hello{"Hello", MediaTime::microseconds(120000), MediaTime::microseconds(480000), false};
  const TimedWord comma{",", MediaTime::microseconds(480000), MediaTime::microseconds(490000), true};
  const TimedWord world{"world", MediaTime::microseconds(500000), MediaTime::microseconds(900000), false};
  EXPECT_EQ(joinedText({hello, comma, world}), "Hello, world");
  const Cue cue{MediaTime::microseconds(120000), MediaTime::microseconds(900000), {"Hello, world"}, std::nullopt};
  const CaptionSegment segment{4,
                               MediaTimeRange(MediaTime::samples(0), MediaTime::samples(16000)),
                               Language{"en"},
                               "Hello, world",
                               DecodeStop::endOfSpeech,
                               {hello},
                               WordTiming::timingHead,
                               {cue},
                               {TranslationTrack{Language{"de"}, {}, "Hallo, Welt", std::nullopt, std::nullopt}}};
  expectRoundTrip(segment,
                  R"({"cues":[{"end":{"timescale":1000000,"value":900000},"lines":["Hello, world"],)"
                  R"("start":{"timescale":1000000,"value":120000}}],"index":4,"language":"en",)"
                  R"("range":{"end":{"timescale":16000,"value":16000},"start":{"timescale":16000,"value":0}},)"
                  R"("stop":"endOfSpeech","text":"Hello, world","translations":[{"cues":[],"language":"de",)"
                  R"("segmentText":"Hallo, Welt"}],"wordTiming":"timingHead","words":[{"end":{"timescale":1000000,)"
                  R"("value":480000},"joined":false,"start":{"timescale":1000000,"value":120000},"text":"Hello"}]})");
  // Times compare as rationals.
  TimedWord half = hello;
  half.start = MediaTime(12, 100);
  EXPECT_EQ(half, hello);
  Cue withWords = cue;
  withWords.lineWords = std::vector<std::vector<TimedWord>>{};
  EXPECT_NE(withWords, cue);
  EXPECT_EQ(read<Cue>(testing::wireText(withWords)), withWords);

  const std::string text = testing::wireText(segment);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  EXPECT_EQ(readError<CaptionSegment>(replaced(R"("index":4)", R"("index":4294967296)")).codingPath, "index");
  EXPECT_EQ(readError<CaptionSegment>(replaced(R"("index":4)", R"("index":-1)")).codingPath, "index");
  EXPECT_EQ(readError<CaptionSegment>(replaced(R"("stop":"endOfSpeech")", R"("stop":"eos")")).codingPath, "stop");
  EXPECT_EQ(readError<CaptionSegment>(replaced(R"("translations":[)", R"("other":[)")).kind,
            DecodeError::Kind::keyNotFound);
  EXPECT_EQ(readError<CaptionSegment>(replaced(R"("value":16000},"start")", R"("value":-1},"start")")).message,
            "range ends at -1/16000, before 0/16000");
}

TEST(WordTiming, TimerTexts) {
  EXPECT_EQ(wordTimingFromTimer("timing head (streaming lanes, file mode)"), WordTiming::timingHead);
  EXPECT_EQ(wordTimingFromTimer("aligner"), WordTiming::aligned);
  EXPECT_EQ(wordTimingFromTimer("spread (no timer)"), WordTiming::spread);
  EXPECT_EQ(wordTimingFromTimer(""), WordTiming::spread);
  EXPECT_EQ(timerDescription(WordTiming::aligned), "aligner");
  EXPECT_EQ(timerDescription(WordTiming::timingHead), "timing head");
  EXPECT_EQ(timerDescription(WordTiming::spread), "spread");
}

CaptionWindowReport report() {
  const auto us = MediaTime::microseconds;
  return {us(1), us(2), us(3), us(4), us(5), us(6), us(7), 2, 3, WordTiming::aligned, std::nullopt, std::nullopt};
}

TEST(CaptionWindowReport, WireFormAndAbsentVersusEmptyRoutes) {
  expectRoundTrip(report(),
                  R"({"batches":2,"decode":{"timescale":1000000,"value":4},"encoder":{"timescale":1000000,"value":2},)"
                  R"("gateWait":{"timescale":1000000,"value":1},"prefill":{"timescale":1000000,"value":3},)"
                  R"("segments":3,"speech":{"timescale":1000000,"value":7},"timing":{"timescale":1000000,"value":5},)"
                  R"("wall":{"timescale":1000000,"value":6},"wordTiming":"aligned"})");
  CaptionWindowReport withRoutes = report();
  withRoutes.pack = "vesk";
  withRoutes.routes = std::vector<TranslationRouteUse>{};
  EXPECT_NE(withRoutes.routes, report().routes);
  EXPECT_EQ(read<CaptionWindowReport>(testing::wireText(withRoutes)), withRoutes);
  withRoutes.routes->push_back({std::nullopt, Language{"de"}, "lora-de", "official", 4});
  EXPECT_EQ(testing::wireText(*withRoutes.routes),
            R"([{"adapter":"lora-de","prompt":"official","segments":4,"target":"de"}])");
  EXPECT_EQ(read<CaptionWindowReport>(testing::wireText(withRoutes)), withRoutes);
}

}  // namespace
}  // namespace tamsel::protocol
