#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "platform/testing/temp_folder.h"
#include "player/cast/hevc_parameter_epochs.h"
#include "player/cast/hevc_parameter_sets.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

using Bytes = hevc::Bytes;
using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;
using Samples = LocalAirPlayHEVCSamples;
using Configurations = LocalAirPlayHEVCConfigurations;

const Bytes vps{0x40, 0x01, 0xAA}, sps{0x42, 0x01, 0xBB}, pps{0x44, 0x01, 0xCC}, otherPps{0x44, 0x01, 0xCD};
const Bytes otherSps{0x42, 0x01, 0xBE}, slice{0x26, 0x01, 0x11, 0x22}, sei{0x4E, 0x01, 0x05};

struct Array {
  std::uint8_t head;  // completeness and type
  std::vector<Bytes> units;
};

// A configuration record: the 23-byte header (lengthSize given) and its arrays.
Bytes record(std::vector<Array> arrays, int lengthSize = 4) {
  Bytes bytes(23, 0);
  bytes[0] = 1;
  bytes[1] = 2;
  bytes[21] = static_cast<std::uint8_t>(0xFC | (lengthSize - 1));
  bytes[22] = static_cast<std::uint8_t>(arrays.size());
  for (const auto& array : arrays) {
    bytes.insert(bytes.end(), {array.head, static_cast<std::uint8_t>(array.units.size() >> 8),
                               static_cast<std::uint8_t>(array.units.size())});
    for (const auto& unit : array.units) {
      bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit.size() >> 8), static_cast<std::uint8_t>(unit.size())});
      bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
  }
  return bytes;
}
Bytes plainRecord(const Bytes& picture = pps) { return record({{32, {vps}}, {33, {sps}}, {34, {picture}}}); }

// A sample: each unit after its big-endian length.
Bytes sample(std::initializer_list<Bytes> units, int lengthSize = 4) {
  Bytes bytes;
  for (const auto& unit : units) {
    for (int shift = 8 * (lengthSize - 1); shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(unit.size() >> shift));
    bytes.insert(bytes.end(), unit.begin(), unit.end());
  }
  return bytes;
}

Failure unsupported(const char* detail) { return Failure::unsupportedConfiguration(detail); }

TEST(LocalAirPlayHEVCSamples, ParsesRecordsAndRefusesBrokenOnes) {
  const auto parsed = Samples::make(plainRecord());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->lengthSize(), 4);
  EXPECT_EQ(parsed->parameterSets().size(), 3u);
  EXPECT_EQ(Samples::make(record({{32, {vps}}, {33, {sps}}, {34, {pps}}}, 2))->lengthSize(), 2);

  Bytes shortRecord = plainRecord();
  shortRecord.resize(22);
  Bytes version0 = plainRecord();
  version0[0] = 0;
  Bytes trailing = plainRecord();
  trailing.push_back(0);
  const std::vector<Bytes> broken{shortRecord, version0, trailing,
                                  record({{32, {vps}}, {33, {sps}}}),                 // no PPS array
                                  record({{32, {vps}}, {33, {sps, pps}}, {34, {pps}}}),  // a PPS in the SPS array
                                  record({{32, {vps}}, {33, {sps}}, {34, {{0x44}}}})};   // a one-byte unit
  for (const auto& bytes : broken) EXPECT_EQ(Samples::make(bytes).error(), Failure::of(Kind::incompatibleFragment));

  std::vector<Bytes> many;  // with the VPS and SPS: 1024 sets, then 1025
  for (int i = 0; i < 1022; ++i) many.push_back({0x44, 0x01, std::uint8_t(i >> 8), std::uint8_t(i)});
  EXPECT_TRUE(Samples::make(record({{32, {vps}}, {33, {sps}}, {34, many}})));
  many.push_back({0x44, 0x01, 0xFF, 0xFF});
  EXPECT_EQ(Samples::make(record({{32, {vps}}, {33, {sps}}, {34, many}})).error(), Failure::of(Kind::resourceLimit));
}

TEST(LocalAirPlayHEVCSamples, StripsKnownParameterSetsOnly) {
  const auto samples = *Samples::make(plainRecord());
  EXPECT_EQ(samples.removingParameterSets(sample({vps, sps, pps, slice})).value(), std::optional(sample({slice})));
  EXPECT_EQ(samples.removingParameterSets(sample({sei, pps, slice, slice})).value(), std::optional(sample({sei, slice, slice})));
  EXPECT_EQ(samples.removingParameterSets(sample({slice, slice})).value(), std::optional<Bytes>());  // unchanged, not copied

  Bytes cut = sample({slice});
  cut.insert(cut.end(), {0, 0, 0});  // ends three bytes into a length field
  Bytes unitOfOne = sample({slice});
  unitOfOne.insert(unitOfOne.end(), {0, 0, 0, 1, 0x26});
  for (const Bytes& bad : {sample({vps, sps, otherPps, slice}), sample({vps, sps, pps}), cut, unitOfOne}) {
    EXPECT_EQ(samples.removingParameterSets(bad).error(), Failure::of(Kind::incompatibleFragment));
  }
}

TEST(LocalAirPlayHEVCConfigurations, NormalizesCompletenessOfParameterSetArraysOnly) {
  const Bytes incomplete = record({{32, {vps}}, {33, {sps}}, {34, {pps}}, {39, {sei}}});
  const auto normal = Configurations::normalized(incomplete);
  ASSERT_TRUE(normal);
  Bytes expected = incomplete;
  expected[23] |= 0x80;
  expected[23 + 3 + 2 + 3] |= 0x80;
  expected[23 + 2 * 8] |= 0x80;
  EXPECT_EQ(*normal, expected);
  EXPECT_EQ(expected[23 + 3 * 8], 39);  // the SEI array keeps its bit at 0
  EXPECT_EQ(Configurations::normalized(*normal), normal);
  EXPECT_EQ(Configurations::make(incomplete)->configurations().front(), expected);
}

TEST(LocalAirPlayHEVCConfigurations, SelectsEpochsAndChangesThemAtKeyframesOnly) {
  auto epochs = *Configurations::make(plainRecord());
  EXPECT_EQ(epochs.selection(sample({slice}), std::nullopt, true, false), 0u);
  EXPECT_EQ(epochs.selection(sample({slice, pps}), std::nullopt, true, true).error(),
            unsupported("parameter sets after a picture in one packet"));
  EXPECT_EQ(epochs.selection(sample({otherPps, slice}), 0, false, true).error(),
            unsupported("unknown or missing random-access parameter sets"));  // a new PPS alone discovers nothing
  EXPECT_EQ(epochs.selection(sample({vps, otherSps, otherPps, slice}), std::nullopt, true, true).error(),
            unsupported("only unambiguous PPS epochs with identical VPS/SPS are supported"));
  EXPECT_EQ(epochs.selection(sample({vps, sps, otherPps, slice}), std::nullopt, true, false).error(),
            unsupported("unknown or missing random-access parameter sets"));
  ASSERT_EQ(epochs.configurations().size(), 1u);  // failures leave the epochs as they were

  // Discovery: the same VPS and SPS with a new PPS is epoch 1, differing in its PPS array alone.
  EXPECT_EQ(epochs.selection(sample({vps, sps, otherPps, slice}), std::nullopt, true, true), 1u);
  ASSERT_EQ(epochs.configurations().size(), 2u);
  Bytes expected = *Configurations::normalized(plainRecord());
  expected.resize(23 + 16);
  expected.insert(expected.end(), {0xA2, 0x00, 0x01, 0x00, 0x03, 0x44, 0x01, 0xCD});
  EXPECT_EQ(epochs.configurations()[1], expected);

  EXPECT_EQ(epochs.selection(sample({slice}), 1, false, false), 1u);  // no sets: the current epoch
  EXPECT_EQ(epochs.selection(sample({pps, slice}), 1, false, false).error(),
            unsupported("configuration change outside a keyframe"));
  EXPECT_EQ(epochs.selection(sample({pps, slice}), 1, true, false), 0u);
  EXPECT_EQ(epochs.selection(sample({slice}), std::nullopt, true, false).error(),
            unsupported("ambiguous random-access parameter sets"));
  EXPECT_EQ(epochs.selection(sample({vps, sps, slice}), std::nullopt, true, false).error(),
            unsupported("ambiguous random-access parameter sets"));

  epochs.swapWithFirst(1);
  EXPECT_EQ(epochs.configurations()[0], expected);
  EXPECT_EQ(epochs.selection(sample({otherPps, slice}), std::nullopt, true, false), 0u);

  for (std::uint8_t i = 0; epochs.configurations().size() < Configurations::maxEpochs; ++i) {
    ASSERT_TRUE(epochs.selection(sample({vps, sps, {0x44, 0x01, 0xD0, i}, slice}), std::nullopt, true, true));
  }
  EXPECT_EQ(epochs.selection(sample({vps, sps, {0x44, 0x01, 0xEE}, slice}), std::nullopt, true, true).error(),
            Failure::of(Kind::resourceLimit));
}

// x265's own stream: its parameter sets in every keyframe and a PPS change half-way.
TEST(LocalAirPlayHEVCConfigurations, FindsTheEpochsOfAnX265Title) {
  platform::testing::TempFolder folder("airplay-hevc");
  const auto track = testing::readVideoTrack(testing::hevcTwoEpochs(folder.path()));
  ASSERT_EQ(track.packets.size(), 80u);
  auto epochs = Configurations::make(track.extradata);
  ASSERT_TRUE(epochs);
  std::optional<std::size_t> current;
  std::vector<std::size_t> seen;
  for (const auto& packet : track.packets) {
    const auto epoch = epochs->selection(packet.data, current, packet.keyframe, packet.keyframe);
    ASSERT_TRUE(epoch) << epoch.error().description();
    current = *epoch;
    seen.push_back(*epoch);
    const auto stripped = epochs->samples()[*epoch].removingParameterSets(packet.data);
    ASSERT_TRUE(stripped);
    const Bytes& kept = *stripped ? **stripped : packet.data;
    EXPECT_TRUE(hevc::forEachUnit(kept, 4, [](std::span<const std::uint8_t> unit) -> std::expected<void, Failure> {
      EXPECT_FALSE(hevc::isParameterSet(hevc::unitType(unit[0])));
      return {};
    }));
  }
  ASSERT_EQ(epochs->configurations().size(), 2u);
  EXPECT_TRUE(std::all_of(seen.begin(), seen.begin() + 40, [](std::size_t e) { return e == 0; }));
  EXPECT_TRUE(std::all_of(seen.begin() + 40, seen.end(), [](std::size_t e) { return e == 1; }));
  // The discovered record is the one ffmpeg writes for the second half on its own.
  const auto secondHalf = testing::readVideoTrack(
      testing::encodeVideo(folder.path(), "second.mp4", "-f hevc -i '" + (folder.path() / "half-2.hevc").string() +
                                                             "' -map 1 -c copy -tag:v hvc1", 0.1));
  EXPECT_EQ(epochs->configurations()[1], *Configurations::normalized(secondHalf.extradata));
}

}  // namespace
}  // namespace tamsel::player
