#include "engine/captions/caption_records.h"

#include <gtest/gtest.h>

#include "engine/captions/caption_engine.h"
#include "engine/captions/translation_records.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine {
namespace {

using nlohmann::json;

template <class T>
void expectRoundTrip(const T& value) {
  const auto decoded = protocol::decode<T>(protocol::encode(value));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().description();
  EXPECT_EQ(*decoded, value);
}

TEST(PCMBufferTest, ClampsRanges) {
  const PCMBuffer buffer({0, 1, 2, 3, 4});
  EXPECT_EQ(buffer.count(), 5);
  EXPECT_EQ(buffer.samples(-5, 3), (std::vector<float>{0, 1, 2}));
  EXPECT_EQ(buffer.samples(3, 99), (std::vector<float>{3, 4}));
  EXPECT_EQ(buffer.samples(-9, 99), buffer.pcm);
  EXPECT_TRUE(buffer.samples(7, 9)->empty());
  EXPECT_TRUE(buffer.samples(4, 2)->empty());
  EXPECT_DOUBLE_EQ((SpeechSegment{16000, 24000}.seconds()), 0.5);
}

SegmentTranscript transcript() {
  return {2,
          {16000, 48000},
          std::nullopt,
          "language English",
          "Hi there.",
          ASRDecodeResult::Stop::maxTokens,
          {{"Hi", 1.0, 1.2, false}, {"there.", 1.3, 1.8, false}}};
}

TEST(CaptionRecords, SegmentsAndTracks) {
  auto source = transcript();
  EXPECT_DOUBLE_EQ(source.start(), 1.0);
  EXPECT_DOUBLE_EQ(source.end(), 3.0);
  json encoded = protocol::encode(source);
  EXPECT_FALSE(encoded.contains("language"));
  EXPECT_EQ(encoded.at("stop"), "maxTokens");
  EXPECT_EQ(encoded.at("range"), json::parse(R"({"start":16000,"end":48000})"));
  expectRoundTrip(source);
  encoded.erase("words");
  EXPECT_FALSE(protocol::decode<SegmentTranscript>(encoded).has_value());
  source.language = CaptionLanguage{"English"};
  expectRoundTrip(source);

  CaptionTrack track{{"German"}, {{1, 3, {"Hallo"}, std::nullopt}}, std::nullopt, std::nullopt};
  encoded = protocol::encode(track);
  EXPECT_EQ(encoded.size(), 2u);  // only "language" and "cues"
  expectRoundTrip(track);
  track.segmentText = "Hallo";
  track.route = TranslationRoute{CaptionLanguage{"English"}, {"German"}, "en-de", "official"};
  expectRoundTrip(track);

  const CaptionedSegment segment{source, {{1, 3, {"Hi there."}, std::nullopt}}, {track}};
  expectRoundTrip(segment);
  encoded = protocol::encode(segment);
  encoded.erase("translations");
  EXPECT_FALSE(protocol::decode<CaptionedSegment>(encoded).has_value());
}

TEST(CaptionRecords, StatsDecodeAnySubset) {
  EXPECT_EQ(protocol::decode<CaptionerStats>(json::object()), CaptionerStats{});
  CaptionerStats stats;
  stats.mediaSeconds = 60;
  stats.segments = 7;
  stats.asr.batches = 2;
  stats.translation["prefix \u2192 German"] = TranslationWork{1.5, {}, 7};
  stats.gateWaitSeconds = 0.25;
  expectRoundTrip(stats);
  const json encoded = protocol::encode(stats);
  EXPECT_EQ(encoded.size(), 11u);
  for (auto key : protocol::allCases<CaptionerStats::CodingKeys>()) EXPECT_TRUE(encoded.contains(protocol::name(key)));
  const auto partial = protocol::decode<CaptionerStats>(json::parse(R"({"segments":3,"asr":null})"));
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->segments, 3);
  EXPECT_EQ(partial->asr, ASRWork{});
  EXPECT_FALSE(protocol::decode<CaptionerStats>(json::parse(R"({"segments":1.5})")).has_value());
  EXPECT_FALSE(protocol::decode<CaptionerStats>(json::parse(R"({"translation":{"x":{}}})")).has_value());
}

TEST(CaptionRecords, WindowReportAndEngineKind) {
  CaptionWindowReport report{0.1, 0.2, 0.3, 0.4, 2, 3, 12.5, 0.05, 1.5, "timing head", std::nullopt, std::nullopt};
  json encoded = protocol::encode(report);
  EXPECT_FALSE(encoded.contains("translation"));
  EXPECT_FALSE(encoded.contains("pack"));
  expectRoundTrip(report);
  report.translation = std::vector{TranslationRouteCount{{std::nullopt, {"German"}, std::nullopt, "noSystem"}, 3}};
  report.pack = "qwen3-asr-1.7b";
  expectRoundTrip(report);
  encoded.erase("wordTiming");
  EXPECT_FALSE(protocol::decode<CaptionWindowReport>(encoded).has_value());

  EXPECT_EQ(protocol::allCases<CaptionEngineKind>(),
            (std::array{CaptionEngineKind::segments, CaptionEngineKind::streaming}));
  for (auto kind : protocol::allCases<CaptionEngineKind>()) {
    EXPECT_EQ(protocol::parse<CaptionEngineKind>(protocol::name(kind)), kind);
    expectRoundTrip(kind);
  }
  EXPECT_EQ(protocol::encode(CaptionEngineKind::streaming), "streaming");
  EXPECT_EQ(protocol::parse<CaptionEngineKind>("Segments"), std::nullopt);
  EXPECT_FALSE(protocol::decode<CaptionEngineKind>(json("Streaming")).has_value());
}

TEST(CaptionRecords, CaptionerConfigDefaults) {
  const MediaCaptionerConfig config;
  EXPECT_EQ(config.batchSize, 4);
  EXPECT_TRUE(config.align);
  EXPECT_EQ(config.contextSegments, 4);
  EXPECT_EQ(config.readSeconds, 10.0);
  EXPECT_EQ(config.segmenter, (SpeechSegmenterConfig{0.5f, 0.25, 0.3, 1.0, 24.0, 0.2, 0.5}));
  EXPECT_FALSE(config.sourceLanguage || config.pack);
  EXPECT_TRUE(config.targets.empty());
}

TEST(TranslationRecords, OptionalKeysAndIdentity) {
  const TranslationRoute plain{std::nullopt, {"German"}, std::nullopt, "official"};
  EXPECT_EQ(protocol::encode(plain), json::parse(R"({"target":{"name":"German"},"prompt":"official"})"));
  expectRoundTrip(plain);
  auto adapted = plain;
  adapted.adapter = "en-de";
  auto prompted = plain;
  prompted.prompt = "noSystem";
  auto lower = plain;
  lower.target = {"german"};
  for (const auto& other : {adapted, prompted, lower}) {
    EXPECT_NE(other, plain);
    EXPECT_NE(std::hash<TranslationRoute>{}(other), std::hash<TranslationRoute>{}(plain));
  }
  EXPECT_NE(std::hash<CaptionLanguage>{}({"German"}), std::hash<CaptionLanguage>{}({"german"}));

  TranslationOutput output{{"Hallo", ""}, std::nullopt, "Hallo", "", std::nullopt};
  json encoded = protocol::encode(output);
  EXPECT_FALSE(encoded.contains("route") || encoded.contains("wordSpans"));
  expectRoundTrip(output);
  output.route = adapted;
  output.wordSpans = std::vector<WordSpan>{{"hallo", 0.1, 0.4}};
  expectRoundTrip(output);
  expectRoundTrip(TranslationContext{"Hello", "Hallo"});

  EXPECT_EQ(protocol::encode(TranslationWork{}),
            json({{"seconds", 0.0}, {"asr", protocol::encode(ASRWork{})}, {"segments", 0}}));
  EXPECT_EQ(protocol::encode(ASRWork{}).at("batches"), 0);

  TranslationAdapterEntry entry{"en-de-1",
                                {"English"},
                                {"German"},
                                123456789012,
                                std::string(64, 'a'),
                                std::nullopt,
                                "experimental subtitle trial"};
  EXPECT_FALSE(protocol::encode(entry).contains("url"));
  expectRoundTrip(entry);
  entry.url = "https://models.example/experimental/translation/en-de-1/adapter.safetensors";
  expectRoundTrip(entry);
  EXPECT_EQ(protocol::encode(entry).at("sizeBytes"), 123456789012);
}

// A translator that counts nothing keeps the interface's empty route list.
class EchoTranslator final : public Translator {
 public:
  std::string name() const override { return "echo"; }
  std::expected<std::vector<TranslationOutput>, CaptionError> translate(const std::vector<TranslationUnit>& units,
                                                                        const CaptionLanguage&,
                                                                        const std::vector<TranslationContext>&,
                                                                        TranslationWork& work) override {
    std::vector<TranslationOutput> out;
    for (const auto& unit : units)
      out.push_back({{unit.segment.text}, std::nullopt, unit.segment.text, "", std::nullopt});
    work.segments += static_cast<int64_t>(units.size());
    return out;
  }
};

TEST(TranslationRecords, TranslatorDefaults) {
  EchoTranslator translator;
  EXPECT_TRUE(translator.routes().empty());
  TranslationWork work;
  const auto outputs = translator.translate({{transcript(), {}, {}, nullptr}}, {"German"}, {}, work);
  ASSERT_TRUE(outputs.has_value());
  EXPECT_EQ(outputs->size(), 1u);
  EXPECT_EQ(work.segments, 1);
}

}  // namespace
}  // namespace tamsel::engine
