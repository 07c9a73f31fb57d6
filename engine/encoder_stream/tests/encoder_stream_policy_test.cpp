#include "engine/encoder_stream/encoder_stream_policy.h"

#include <gtest/gtest.h>

namespace tamsel::engine {
namespace {

using Policy = EncoderStreamPolicy;
using Execution = Policy::Execution;
using Handoff = Policy::Handoff;

struct ParsedCase {
  const char* text;
  Policy expected;
  const char* printed;
};

TEST(EncoderStreamPolicyTest, ParsesAcceptedTextsToTheirFieldsAndNormalisedText) {
  const std::optional<EncoderBand> none;
  const ParsedCase cases[] = {
      {"ring:4:1:lazy:b2+1", Policy(Execution::ring, 4, 1, Handoff::lazy, EncoderBand(2, 1), {}), "ring:4:1:lazy:b2+1"},
      {"ring::4:1:lazy:", Policy(Execution::ring, 4, 1, Handoff::lazy, none, {}), "ring:4:1:lazy"},
      {":ring:4:1:lazy", Policy(Execution::ring, 4, 1, Handoff::lazy, none, {}), "ring:4:1:lazy"},
      {"recompute:4:1:lazy:b1+1", Policy(Execution::recompute, 4, 1, Handoff::lazy, EncoderBand(1, 1), {}),
       "recompute:4:1:lazy:b1+1"},
      {"ring:4:1:replace:p32", Policy(Execution::ring, 4, 1, Handoff::replace, none, 32), "ring:4:1:replace:p32"},
      {"ring:4:1:lazy:b2+1:p32", Policy(Execution::ring, 4, 1, Handoff::lazy, EncoderBand(2, 1), 32),
       "ring:4:1:lazy:b2+1:p32"},
      {"ring:4:1:b2+1", Policy(Execution::ring, 4, 1, Handoff::delayed, EncoderBand(2, 1), {}),
       "ring:4:1:delayed:b2+1"},
      {"recompute:4:0:lazy", Policy(Execution::recompute, 4, 0, Handoff::delayed, none, {}), "recompute:4:0:delayed"},
      {"recompute:4:0:lazy:p8", Policy(Execution::recompute, 4, 0, Handoff::lazy, none, 8), "recompute:4:0:lazy:p8"},
      {"ring:4:1:lazy:b2++1", Policy(Execution::ring, 4, 1, Handoff::lazy, EncoderBand(2, 1), {}),
       "ring:4:1:lazy:b2+1"},
      {"ring:4:1:lazy:b+2+1+", Policy(Execution::ring, 4, 1, Handoff::lazy, EncoderBand(2, 1), {}),
       "ring:4:1:lazy:b2+1"},
      {"recompute:+04:-0:delayed", Policy(Execution::recompute, 4, 0, Handoff::delayed, none, {}),
       "recompute:4:0:delayed"},
      {"ring:3:1", Policy(Execution::ring, 3, 1, Handoff::delayed, none, {}), "ring:3:1:delayed"},
      {"ring:4:1:lazy:b2+1:p+007", Policy(Execution::ring, 4, 1, Handoff::lazy, EncoderBand(2, 1), 7),
       "ring:4:1:lazy:b2+1:p7"},
      {"recompute:9223372036854775807:0:b9223372036854775807+9223372036854775807",
       Policy(Execution::recompute, INT64_MAX, 0, Handoff::delayed, EncoderBand(INT64_MAX, INT64_MAX), {}),
       "recompute:9223372036854775807:0:delayed:b9223372036854775807+9223372036854775807"},
  };
  for (const ParsedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Policy::parse(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected);
    EXPECT_EQ(parsed->description(), c.printed);
    EXPECT_EQ(Policy::parse(parsed->description()), parsed);
  }
}

TEST(EncoderStreamPolicyTest, RefusesMalformedOutOfRangeAndInconsistentTexts) {
  const char* refused[] = {
      "", ":", "::", "Ring:4:1:lazy", "ring:0:0", "ring:4:4", "ring:4:-1", "ring:4: 1", "ring:4",
      "ring:4:1:lazy:extra", "ring:4:1:lazy:b1+1", "ring:4:1:p32", "ring:4:1:lazy:b2+1:p0",
      "ring:4:1:lazy:b2+1:p", "ring:4:1:lazy:bx", "ring:4:1:lazy:b2", "ring:4:1:lazy:p32:b2+1",
      "ring:4:1:lazy:b2+1+1", "ring:4:1:lazy:b-1+1", "ring:4:1:LAZY", "ring:0x4:1", "ring:4:1:lazy:p-3",
      "ring:4:1:lazy:p1.5", "ring:9223372036854775808:1", "recompute:4:0:p8", "ring:4:1:lazy:lazy",
      "ring:4:1:lazy:b2+1:b2+1", "p8", "b2+1", "ring:4:1:lazy:b2+1:p9223372036854775808",
      // left + right + 1 past the 64-bit range under ring: refused without overflow.
      "ring:9223372036854775807:1:lazy:b9223372036854775807+0", "ring:4:+:lazy", "ring:-:1",
      "recompute:4:0:delayed\n", " ring:4:1",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Policy::parse(text).has_value());
  }
}

TEST(EncoderStreamPolicyTest, StaticPoliciesDerivedValuesAndFits) {
  const Policy& standard = Policy::rewindDefault();
  EXPECT_EQ(standard, Policy(Execution::ring, 4, 1, Handoff::lazy, EncoderBand(2, 1), {}));
  EXPECT_EQ(standard.frozenChunks(), 2);
  EXPECT_TRUE(standard.fits(4));
  EXPECT_FALSE(standard.fits(3));

  const Policy& baseline = Policy::rewindBaseline();
  EXPECT_EQ(baseline.description(), "recompute:4:0:delayed");
  EXPECT_EQ(baseline.frozenChunks(), 3);
  EXPECT_TRUE(baseline.fits(4));
  EXPECT_FALSE(baseline.fits(3));

  // A recompute band spans left + right + 1, not the window.
  const Policy banded(Execution::recompute, 2, 1, Handoff::lazy, EncoderBand(5, 2), {});
  EXPECT_EQ(banded.frozenChunks(), 5);
  EXPECT_TRUE(banded.fits(8));
  EXPECT_FALSE(banded.fits(7));
  const Policy huge(Execution::recompute, 2, 1, Handoff::lazy, EncoderBand(INT64_MAX, 0), {});
  EXPECT_FALSE(huge.fits(INT64_MAX));
}

TEST(EncoderStreamPolicyTest, ValidatingInitialiserStoresDelayedWithoutPulseOrRightContext) {
  EXPECT_EQ(Policy(Execution::ring, 3, 0, Handoff::lazy, std::nullopt, std::nullopt).handoff, Handoff::delayed);
  EXPECT_EQ(Policy(Execution::ring, 3, 0, Handoff::lazy, std::nullopt, 16).handoff, Handoff::lazy);
  EXPECT_EQ(Policy(Execution::ring, 3, 1, Handoff::replace, std::nullopt, std::nullopt).handoff, Handoff::replace);
}

TEST(EncoderStreamPolicyTest, RoundTripsEveryPolicyOfASmallGrid) {
  for (Execution execution : {Execution::recompute, Execution::ring}) {
    for (int64_t window = 1; window <= 5; ++window) {
      for (int64_t right = 0; right < window; ++right) {
        for (Handoff handoff : {Handoff::delayed, Handoff::replace, Handoff::lazy}) {
          for (int bandCase = 0; bandCase < 3; ++bandCase) {
            std::optional<EncoderBand> band;
            if (bandCase == 1) band = EncoderBand(window - right - 1, 2);
            if (bandCase == 2) {
              if (execution == Execution::ring) continue;
              band = EncoderBand(7, 0);
            }
            for (std::optional<int64_t> pulse : {std::optional<int64_t>{}, std::optional<int64_t>{25}}) {
              if (pulse && handoff == Handoff::delayed) continue;
              const Policy policy(execution, window, right, handoff, band, pulse);
              SCOPED_TRACE(policy.description());
              EXPECT_EQ(Policy::parse(policy.description()), policy);
            }
          }
        }
      }
    }
  }
}

TEST(EncoderStreamPolicyTest, EnumerationTextsAndReplaces) {
  EXPECT_EQ(Policy::parseExecution("ring"), Execution::ring);
  EXPECT_EQ(Policy::parseExecution("recompute"), Execution::recompute);
  EXPECT_FALSE(Policy::parseExecution("RING").has_value());
  EXPECT_EQ(Policy::parseHandoff("lazy"), Handoff::lazy);
  EXPECT_FALSE(Policy::parseHandoff("replaces").has_value());
  EXPECT_FALSE(Policy::replaces(Handoff::delayed));
  EXPECT_TRUE(Policy::replaces(Handoff::replace));
  EXPECT_TRUE(Policy::replaces(Handoff::lazy));
}

TEST(EncoderStreamPolicyDeathTest, ValidatingInitialiserStopsOnBrokenInvariants) {
  EXPECT_DEATH(Policy(Execution::ring, 0, 0, Handoff::delayed, std::nullopt, std::nullopt), "windowChunks");
  EXPECT_DEATH(Policy(Execution::ring, 4, 4, Handoff::delayed, std::nullopt, std::nullopt), "rightChunks");
  EXPECT_DEATH(Policy(Execution::ring, 4, 1, Handoff::lazy, EncoderBand(1, 1), std::nullopt), "band");
  EXPECT_DEATH(Policy(Execution::ring, 4, 1, Handoff::delayed, std::nullopt, 32), "pulse");
  EXPECT_DEATH(Policy(Execution::ring, 4, 1, Handoff::lazy, std::nullopt, 0), "pulse");
  EXPECT_DEATH(EncoderBand(-1, 0), "left and right");
}

}  // namespace
}  // namespace tamsel::engine
