// The decode policy's text grammar, its written form, round trips and its application to a pulse loop.
#include "engine/streaming/rewind_decode_policy.h"

#include <gtest/gtest.h>

#include "engine/streaming/pulse_loop.h"

namespace tamsel::engine {
namespace {

using Policy = RewindDecodePolicy;

Policy with(auto change) {
  Policy p;
  change(p);
  return p;
}

TEST(RewindDecodePolicyTest, TextsParseToTheirPolicies) {
  struct Case {
    std::string text;
    std::optional<Policy> policy;
  };
  const std::vector<Case> cases{
      {"baseline", Policy{}},
      {"", Policy{}},
      {",", Policy{}},
      {",,stamps,", with([](Policy& p) { p.preserveStamps = true; })},
      {" stamps , text=64 ", with([](Policy& p) { p.preserveStamps = true, p.textSlots = 64; })},
      {"\tstamps\t", with([](Policy& p) { p.preserveStamps = true; })},
      {"stamps, ,text=64", with([](Policy& p) { p.preserveStamps = true, p.textSlots = 64; })},
      {"text=50,text=60", with([](Policy& p) { p.textSlots = 60; })},
      {"redecode=2", with([](Policy& p) { p.stallRedecodeAfter = 2; })},
      {"redecode=2:8", with([](Policy& p) { p.stallRedecodeAfter = 2, p.stallRedecodeDepth = 8; })},
      {"redecode=2:", with([](Policy& p) { p.stallRedecodeAfter = 2; })},
      {"redecode=+3", with([](Policy& p) { p.stallRedecodeAfter = 3; })},
      {"repetition=off", Policy{}},
      {"repetition=relaxed", with([](Policy& p) { p.repetition = Policy::Repetition::relaxed; })},
      {"lookback=0", with([](Policy& p) { p.audioLookback = 0; })},
      {"context=0", Policy{}},
      {"context=3", with([](Policy& p) { p.frozenContext = 3; })},
      {"text=9", with([](Policy& p) { p.textSlots = 9; })},
      {"rewind=0.25", with([](Policy& p) { p.rewindSeconds = 0.25; })},
      {"runaway=2.5e1", with([](Policy& p) { p.runawayTokensPerSecond = 25.0; })},
      {"freeze=+4.2", with([](Policy& p) { p.freezeSeconds = 4.2; })},
      {"=64", std::nullopt},  // the key "64"
      {"text=", std::nullopt},
      {"baseline=1", std::nullopt},
      {"stamps=yes", std::nullopt},
      {"text = 64", std::nullopt},
      {"Stamps", std::nullopt},
      {"stamps\n", std::nullopt},
      {"redecode=0", std::nullopt},
      {"redecode=2:0", std::nullopt},
      {"redecode=x", std::nullopt},
      {"redecode=1:2:3", std::nullopt},
      {"repetition=Strict", std::nullopt},
      {"text=8", std::nullopt},
      {"text=99999999999999999999", std::nullopt},
      {"text=6 4", std::nullopt},
      {"lookback=-1", std::nullopt},
      {"rewind=0", std::nullopt},
      {"rewind=-1", std::nullopt},
      {"rewind=inf", std::nullopt},
      {"rewind=nan", std::nullopt},
      {"rewind=0x1p3", std::nullopt},
      {"rewind=1e999", std::nullopt},
      {"rewind=++1", std::nullopt},
      {"freeze=1s", std::nullopt},
      {"unknown", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Policy::parse(c.text), c.policy) << '"' << c.text << '"';
}

TEST(RewindDecodePolicyTest, DescriptionsAndRoundTrips) {
  EXPECT_EQ(Policy::baseline().description(), "baseline");
  EXPECT_EQ(Policy::rewindDefault().description(), "stamps,lookback=0,text=64,rewind=1.0,runaway=25.0,freeze=4.2");
  const Policy every = with([](Policy& p) {
    p.preserveStamps = true, p.stallRedecodeAfter = 3, p.stallRedecodeDepth = 12;
    p.repetition = Policy::Repetition::strict, p.audioLookback = 2, p.textSlots = 128, p.rewindSeconds = 0.1;
    p.runawayTokensPerSecond = 1e22, p.freezeSeconds = 4.25, p.frozenContext = 2;
  });
  EXPECT_EQ(every.description(),
            "stamps,redecode=3:12,repetition=strict,lookback=2,text=128,rewind=0.1,runaway=1e+22,freeze=4.25,context=2");
  for (const Policy& p : {Policy::baseline(), Policy::rewindDefault(), every})
    EXPECT_EQ(Policy::parse(p.description()), p) << p.description();
  // The depth is not written while re-decoding is off, so it reads back as 16.
  const Policy depthOnly = with([](Policy& p) { p.stallRedecodeDepth = 5; });
  EXPECT_EQ(Policy::parse(depthOnly.description()), Policy{});
}

TEST(RewindDecodePolicyTest, ApplyCopiesEverythingButTheTextSlots) {
  PulseLoop loop;
  loop.audioReplayLookback = 7;
  loop.frozenContext = 9;
  const Policy relaxed = with([](Policy& p) {
    p.preserveStamps = true, p.stallRedecodeAfter = 2, p.stallRedecodeDepth = 5;
    p.repetition = Policy::Repetition::relaxed, p.rewindSeconds = 1.5, p.textSlots = 99;
  });
  relaxed.apply(loop);
  EXPECT_TRUE(loop.preserveStamps);
  EXPECT_EQ(loop.stallRedecodeAfter, 2);
  EXPECT_EQ(loop.stallRedecodeDepth, 5);
  EXPECT_TRUE(loop.repetitionGuard);
  EXPECT_TRUE(loop.relaxedRepetitionGuard);
  EXPECT_EQ(loop.audioReplayLookback, std::nullopt) << "an absent look-back clears the loop's";
  EXPECT_EQ(loop.rewindSeconds, 1.5);
  EXPECT_EQ(loop.runawayTokensPerSecond, std::nullopt);
  EXPECT_EQ(loop.frozenContext, 0);
  Policy::rewindDefault().apply(loop);
  EXPECT_FALSE(loop.repetitionGuard);
  EXPECT_FALSE(loop.relaxedRepetitionGuard);
  EXPECT_EQ(loop.audioReplayLookback, 0);
  EXPECT_EQ(loop.freezeSeconds, 4.2);
  EXPECT_EQ(loop.runawayTokensPerSecond, 25.0);
}

}  // namespace
}  // namespace tamsel::engine
