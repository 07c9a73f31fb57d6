#include "link/server/caption_conversion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "link/server/wire_units.h"

namespace tamsel::link {
namespace {

using protocol::MediaTime;

engine::CaptionLanguage lang(const std::string& name) { return {name}; }

// A segment using every field, whose values survive the trip: times at whole microseconds, an empty
// header, routes from the segment's own language and with a prompt.
engine::CaptionedSegment fullSegment() {
  const engine::TimedWord hello{"Hello", 1.0, 1.25, false}, comma{",", 1.25, 1.3, true}, world{"world", 1.5, 2.0, false};
  engine::CaptionedSegment segment;
  segment.source = {7, {16000, 48000}, lang("English"), "", "Hello, world", engine::ASRDecodeResult::Stop::maxTokens,
                    {hello, comma, world}};
  segment.sourceCues = {{1.0, 2.0, {"Hello,", "world"}, std::vector<std::vector<engine::TimedWord>>{{hello, comma}, {world}}},
                        {2.0, 2.5, {"…"}, std::vector<std::vector<engine::TimedWord>>{}},
                        {2.5, 3.0, {"…"}, std::nullopt}};
  segment.translations = {{lang("German"), {{1.0, 3.0, {"Hallo, Welt"}, std::nullopt}}, "Hallo, Welt",
                           engine::TranslationRoute{lang("English"), lang("German"), "de-adapter", "official"}},
                          {lang("French"), {}, std::nullopt, engine::TranslationRoute{lang("English"), lang("French"), std::nullopt, "noSystem"}}};
  return segment;
}

TEST(CaptionConversion, SecondsTravelAsMicroseconds) {
  struct Case {
    double seconds;
    std::int64_t micros;
  };
  for (const auto& c : std::vector<Case>{{0.1234565, 123457}, {0.0000025, 3}, {-0.0000005, -1}, {0, 0}, {-2.5, -2500000},
                                         {NAN, 0}, {INFINITY, 0}, {1e300, 0}}) {
    const MediaTime time = wireTime(c.seconds);
    EXPECT_EQ(time.timescale, MediaTime::microsecondTimescale) << c.seconds;
    EXPECT_EQ(time.value, c.micros) << c.seconds;
  }
}

TEST(CaptionConversion, SegmentsRoundTripWithWordsCuesAndRoutes) {
  const auto segment = fullSegment();
  const auto wire = wireSegment(segment, protocol::WordTiming::timingHead);
  EXPECT_EQ(wire.range, protocol::MediaTimeRange(MediaTime(16000, 16000), MediaTime(48000, 16000)));
  EXPECT_EQ(wire.words.at(1), (protocol::TimedWord{",", MediaTime::microseconds(1250000), MediaTime::microseconds(1300000), true}));
  EXPECT_EQ(wire.stop, protocol::DecodeStop::maxTokens);
  EXPECT_EQ(wire.language, protocol::Language{"English"});
  EXPECT_EQ(wire.translations.at(0).adapter, "de-adapter");
  EXPECT_EQ(wire.translations.at(1).prompt, "noSystem");
  EXPECT_EQ(wire.wordTiming, protocol::WordTiming::timingHead);
  EXPECT_EQ(engineSegment(wire), segment);
}

TEST(CaptionConversion, EdgeValuesOfSegments) {
  auto segment = fullSegment();
  struct Index {
    std::int64_t engine;
    std::uint32_t wire;
  };
  for (const auto& [engineIndex, wireIndex] : std::vector<Index>{{-1, 0}, {5000000000, 4294967295u}, {0, 0}}) {
    segment.source.index = engineIndex;
    EXPECT_EQ(wireSegment(segment, protocol::WordTiming::spread).index, wireIndex);
  }
  segment.source.range = {32000, 16000};
  EXPECT_EQ(wireSegment(segment, protocol::WordTiming::spread).range,
            protocol::MediaTimeRange(MediaTime::samples(32000), MediaTime::samples(32000)))
      << "an end before the start is sent empty";

  // Received times at another timescale come back as the nearest sample, halves away from zero.
  struct Range {
    MediaTime start, end;
    std::int64_t startSample, endSample;
  };
  for (const auto& r : std::vector<Range>{{MediaTime(1000000, 1000000), MediaTime(2500000, 1000000), 16000, 40000},
                                          {MediaTime(1, 32000), MediaTime(3, 32000), 1, 2},
                                          {MediaTime(-1, 32000), MediaTime(0, 1), -1, 0}}) {
    auto wire = wireSegment(fullSegment(), protocol::WordTiming::spread);
    wire.range = protocol::MediaTimeRange(r.start, r.end);
    const auto back = engineSegment(wire).source.range;
    EXPECT_EQ(back, (engine::SpeechSegment{r.startSample, r.endSample})) << r.start.description();
  }

  // A track names a route only with a prompt; its source is the segment's language.
  auto wire = wireSegment(fullSegment(), protocol::WordTiming::spread);
  wire.translations.at(0).prompt.reset();
  wire.language.reset();
  const auto back = engineSegment(wire);
  EXPECT_FALSE(back.translations.at(0).route) << "the adapter without a prompt is lost";
  EXPECT_EQ(back.translations.at(1).route,
            (engine::TranslationRoute{std::nullopt, lang("French"), std::nullopt, "noSystem"}));
}

TEST(CaptionConversion, WindowReportsWithAndWithoutTranslationCounts) {
  engine::CaptionWindowReport report{.gateWaitSeconds = 0.5, .encoderSeconds = 1.25, .prefillSeconds = 0.125,
                                     .decodeSeconds = 2.0, .batches = 3, .segments = 4, .speechSeconds = 9.5,
                                     .timingSeconds = 0.25, .wallSeconds = 4.75, .wordTiming = "timing head",
                                     .translation = std::nullopt, .pack = "mlx-q4"};
  auto wire = wireReport(report);
  EXPECT_EQ(wire.wall, MediaTime::microseconds(4750000));
  EXPECT_EQ(wire.wordTiming, protocol::WordTiming::timingHead);
  EXPECT_FALSE(wire.routes);
  EXPECT_EQ(engineReport(wire), report);

  report.translation = std::vector<engine::TranslationRouteCount>{
      {{lang("English"), lang("German"), "de-adapter", "official"}, 3}, {{std::nullopt, lang("French"), std::nullopt, "noSystem"}, 1}};
  wire = wireReport(report);
  ASSERT_TRUE(wire.routes);
  EXPECT_EQ(wire.routes->at(1), (protocol::TranslationRouteUse{std::nullopt, {"French"}, std::nullopt, "noSystem", 1}));
  EXPECT_EQ(engineReport(wire), report);

  report.wordTiming = "timing head (streaming lanes, file mode)";
  report.batches = -3;
  wire = wireReport(report);
  EXPECT_EQ(wire.batches, 0u);
  EXPECT_EQ(engineReport(wire).wordTiming, "timing head") << "the text after the prefix is lost";
}

}  // namespace
}  // namespace tamsel::link
