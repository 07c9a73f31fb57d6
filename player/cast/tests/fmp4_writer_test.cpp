#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/fmp4_writer.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

using MP4 = LocalAirPlayMP4;
using Bytes = MP4::Bytes;
using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;

const Failure incompatible = Failure::of(Kind::incompatibleFragment);

using testing::box;

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(LocalAirPlayMP4, WalksBoxesWithinBounds) {
  const std::vector<Bytes> broken{
      {0, 0, 0, 0, 'f', 'r', 'e', 'e'},                                 // size 0: to the end of the file
      {0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 15},        // largesize below 16
      {0, 0, 0, 7, 'f', 'r', 'e', 'e'},                                 // size 7
      {0, 0, 0, 9, 'f', 'r', 'e', 'e'},                                 // longer than the bytes left
      {0, 0, 0, 8, 'f', 'r', 'e'},                                      // a header cut short
  };
  for (const auto& bytes : broken) EXPECT_EQ(MP4::boxes(bytes).error(), incompatible);
  const Bytes large{0, 0, 0, 1, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 0, 0, 0, 16};
  const auto walked = MP4::boxes(large);
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked->size(), 1u);
  EXPECT_TRUE(walked->front().is("free"));
  EXPECT_EQ(walked->front().headerSize(), 16u);
  EXPECT_EQ(walked->front().payloadSize(), 0u);

  Bytes many;
  for (int i = 0; i < 100000; ++i) many.insert(many.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  EXPECT_EQ(MP4::boxes(many)->size(), 100000u);
  many.insert(many.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
  EXPECT_EQ(MP4::boxes(many).error(), incompatible);

  Bytes field{1, 2, 3, 4};
  EXPECT_EQ(MP4::integer(field, 1, 3), 0x020304u);
  EXPECT_FALSE(MP4::integer(field, 2, 3));
  EXPECT_FALSE(MP4::store(std::uint64_t(1) << 32, field, 0, 4));
  EXPECT_TRUE(MP4::store(0xA1B2C3D4, field, 0, 4));
  EXPECT_EQ(field, (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
}

// A visual sample entry of that type: 78 fixed bytes (width at 24), then its boxes.
Bytes entry(std::string_view type, const Bytes& inside, std::uint8_t width = 128) {
  Bytes fields(78, 0);
  fields[25] = width;
  fields.insert(fields.end(), inside.begin(), inside.end());
  return box(type, fields);
}

Bytes hevcRecord(std::uint8_t profileByte, std::array<std::uint8_t, 4> compatibility, std::uint8_t level,
                 std::array<std::uint8_t, 6> constraints) {
  Bytes record(23, 0);
  record[0] = 1;
  record[1] = profileByte;
  std::copy(compatibility.begin(), compatibility.end(), record.begin() + 2);
  std::copy(constraints.begin(), constraints.end(), record.begin() + 6);
  record[12] = level;
  record[21] = 0xFF;
  record[22] = 3;
  for (std::uint8_t type : {32, 33, 34}) record.insert(record.end(), {std::uint8_t(0x80 | type), 0, 1, 0, 2, std::uint8_t(type << 1), 1});
  return record;
}

Bytes tkhd(std::uint32_t track, std::uint8_t version = 0) {
  Bytes payload(version == 0 ? 84 : 96, 0);
  payload[0] = version;
  payload[(version == 0 ? 12 : 20) + 3] = std::uint8_t(track);
  return box("tkhd", payload);
}

// An initialisation segment: ftyp, then a moov of mvex and traks whose first holds the entries.
Bytes initialization(const std::vector<Bytes>& entries, std::vector<Bytes> moreTraks = {}, bool mvex = true) {
  Bytes stsdPayload{0, 0, 0, 0, 0, 0, 0, std::uint8_t(entries.size())};
  for (const auto& each : entries) stsdPayload.insert(stsdPayload.end(), each.begin(), each.end());
  const Bytes trak = box("trak", joined({tkhd(1), box("mdia", box("minf", box("stbl", box("stsd", stsdPayload))))}));
  Bytes moov = joined({box("mvhd", Bytes(100, 0)), trak});
  for (const auto& more : moreTraks) moov.insert(moov.end(), more.begin(), more.end());
  if (mvex) moov = joined({moov, box("mvex", box("trex", Bytes(24, 0)))});
  return joined({box("ftyp", {'i', 's', 'o', '6'}), box("moov", moov)});
}

TEST(LocalAirPlayMP4, ValidatesTheInitialisationShape) {
  const Bytes hvcC = box("hvcC", hevcRecord(0x02, {0x20, 0, 0, 0}, 153, {0xB0, 0, 0, 0, 0, 0}));
  const Bytes hvc1 = entry("hvc1", hvcC);
  EXPECT_TRUE(MP4::validateInitialization(initialization({hvc1})));
  EXPECT_TRUE(MP4::validateInitialization(initialization({hvc1}, {box("trak", tkhd(2, 1))})));

  Bytes wrongCount = initialization({hvc1});
  wrongCount[MP4::videoPath(wrongCount)->stsd.payload + 7] = 2;
  Bytes shortV1 = initialization({hvc1}, {box("trak", box("tkhd", Bytes(23, 1)))});
  const std::vector<Bytes> broken{
      joined({initialization({hvc1}), box("free", {})}),
      joined({box("moov", {}), box("ftyp", {})}),
      initialization({hvc1}, {}, false),
      initialization({hvc1}, {box("trak", tkhd(2)), box("trak", tkhd(3))}),
      initialization({hvc1}, {box("trak", tkhd(3))}),
      shortV1,
      wrongCount,
      initialization({entry("hev1", hvcC)}),
      initialization({entry("avc1", hvcC)}),
      initialization(std::vector<Bytes>(9, hvc1)),
      initialization({entry("hvc1", joined({hvcC, hvcC}))}),
      initialization({entry("hvc1", box("hvcC", Bytes(23, 1)))}),  // a record without parameter sets
  };
  for (std::size_t i = 0; i < broken.size(); ++i) {
    EXPECT_EQ(MP4::validateInitialization(broken[i]).error(), incompatible) << i;
  }
}

TEST(LocalAirPlayMP4, WritesTheCodecsTextAndChecksDolbyVision) {
  auto codec = [](Bytes record) { return MP4::hevcCodec(initialization({entry("hvc1", box("hvcC", record))})); };
  EXPECT_EQ(codec(hevcRecord(0x02, {0x20, 0, 0, 0}, 153, {0xB0, 0, 0, 0, 0, 0})), "hvc1.2.4.L153.B0");
  EXPECT_EQ(codec(hevcRecord(0x01, {0x60, 0, 0, 0}, 93, {0xB0, 0, 0, 0, 0, 0})), "hvc1.1.6.L93.B0");
  EXPECT_EQ(codec(hevcRecord(0x61, {0x60, 0, 0, 0}, 120, {0, 0, 0, 0, 0, 0})), "hvc1.A1.6.H120");

  const DolbyVisionConfiguration dv{1, 0, 8, 6, true, false, true, 1, 0};
  // dvvC: version 1.0, profile 8, level 6, RPU and BL, compatibility 1.
  Bytes dvvC(24, 0);
  dvvC[0] = 1;
  dvvC[2] = 8 << 1;
  dvvC[3] = (6 << 3) | 0b101;
  dvvC[4] = 1 << 4;
  const Bytes hvcC = box("hvcC", hevcRecord(0x02, {0x20, 0, 0, 0}, 153, {}));
  auto check = [&](Bytes inside) { return MP4::validateDolbyVision(initialization({entry("hvc1", inside)}), dv); };
  EXPECT_TRUE(check(joined({hvcC, box("dvvC", dvvC)})));
  Bytes withEnhancement = dvvC;
  withEnhancement[3] |= 0b010;
  Bytes longer = dvvC;
  longer.push_back(0);
  for (const Bytes& inside : {joined({hvcC, box("dvcC", dvvC), box("dvvC", dvvC)}), joined({hvcC, box("dvcC", dvvC)}),
                              joined({hvcC, box("dvvC", longer)}), joined({hvcC, box("dvvC", withEnhancement)})}) {
    EXPECT_EQ(check(inside).error(), incompatible);
  }
}

TEST(LocalAirPlayMP4, MergesEpochsThatDifferInTheirConfigurationOnly) {
  const Bytes first = initialization({entry("hvc1", box("hvcC", hevcRecord(0x02, {0x20, 0, 0, 0}, 153, {})))});
  Bytes longerRecord = hevcRecord(0x02, {0x20, 0, 0, 0}, 153, {});
  longerRecord.back() = 2;  // a longer PPS
  longerRecord.insert(longerRecord.end(), {1, 1});
  longerRecord[longerRecord.size() - 5] = 4;
  const Bytes second = initialization({entry("hvc1", box("hvcC", longerRecord))});
  ASSERT_TRUE(MP4::validateInitialization(second));

  EXPECT_EQ(MP4::canonicalInitialization(std::vector<Bytes>{first}), first);
  const auto merged = MP4::canonicalInitialization(std::vector<Bytes>{first, second});
  ASSERT_TRUE(merged);
  const auto secondEntry = MP4::videoEntries(second)->front();
  EXPECT_EQ(merged->size(), first.size() + secondEntry.size());
  const auto entries = MP4::videoEntries(*merged);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_TRUE(std::equal(merged->begin() + entries->back().begin, merged->begin() + entries->back().end,
                         second.begin() + secondEntry.begin));
  const auto path = MP4::videoPath(*merged);
  EXPECT_EQ(path->moov.size(), MP4::videoPath(first)->moov.size() + secondEntry.size());

  Bytes otherMvhd = second;
  otherMvhd[MP4::boxes(second)->front().end + 20] = 1;  // inside the mvhd
  const std::vector<Bytes> unlike{initialization({entry("hvc1", box("hvcC", longerRecord), 64)}), otherMvhd};
  for (const auto& other : unlike) EXPECT_EQ(MP4::canonicalInitialization(std::vector<Bytes>{first, other}).error(), incompatible);
  EXPECT_EQ(MP4::canonicalInitialization(std::vector<Bytes>(9, first)).error(), Failure::of(Kind::resourceLimit));
  Bytes huge = first;
  huge.resize((2 << 20) + 1);
  EXPECT_EQ(MP4::canonicalInitialization(std::vector<Bytes>{first, huge}).error(), incompatible);
}

// A fragment of one video traf (tfhd with default-base-is-moof and a default size) and one run of
// `samples` samples of `size` bytes, whose data is the mdat.
Bytes videoFragment(std::uint32_t decodeTime, std::uint32_t samples, std::uint32_t size, std::uint32_t track = 1) {
  const Bytes tfhd = box("tfhd", {0, 0x02, 0, 0x10, 0, 0, 0, std::uint8_t(track), std::uint8_t(size >> 24),
                                  std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)});
  const Bytes tfdt = box("tfdt", {0, 0, 0, 0, std::uint8_t(decodeTime >> 24), std::uint8_t(decodeTime >> 16),
                                  std::uint8_t(decodeTime >> 8), std::uint8_t(decodeTime)});
  Bytes trun = box("trun", {0, 0, 0, 1, 0, 0, 0, std::uint8_t(samples), 0, 0, 0, 0});
  const Bytes mfhd = box("mfhd", Bytes(8, 0));
  const std::size_t moofSize = 8 + mfhd.size() + 8 + tfhd.size() + tfdt.size() + trun.size();
  trun[8 + 8 + 3] = std::uint8_t(moofSize + 8);  // data_offset: the mdat's payload
  const Bytes moof = box("moof", joined({mfhd, box("traf", joined({tfhd, tfdt, trun}))}));
  return joined({moof, box("mdat", Bytes(samples * size, 0xAB))});
}

TEST(LocalAirPlayMP4, ProvesFragmentsKeepTheirTimelineAndTileTheirData) {
  const Bytes init = initialization({entry("hvc1", box("hvcC", hevcRecord(0x02, {0x20, 0, 0, 0}, 153, {})))});
  const Bytes output = joined({init, videoFragment(900, 3, 10)});
  const auto fragment = MP4::fragment(output, init, 7, {{1, 900}});
  ASSERT_TRUE(fragment);
  EXPECT_EQ(fragment->size(), output.size() - init.size());
  const auto mfhd = MP4::child("mfhd", MP4::boxes(*fragment)->front(), *fragment);
  EXPECT_EQ(MP4::integer(*fragment, mfhd->payload + 4, 4), 7u);

  Bytes notPrefixed = output;
  notPrefixed[10] ^= 1;
  EXPECT_EQ(MP4::fragment(notPrefixed, init, 1, {{1, 900}}).error(), incompatible);
  for (std::uint64_t sequence : {std::uint64_t(0), std::uint64_t(1) << 32}) {
    EXPECT_EQ(MP4::fragment(output, init, sequence, {{1, 900}}).error(), incompatible);
  }
  EXPECT_EQ(MP4::fragment(output, init, 1, {{1, 901}}).error(), incompatible);  // one tick off
  EXPECT_EQ(MP4::fragment(output, init, 1, {{1, 900}, {2, 0}}).error(), incompatible);  // no audio traf
  const Bytes twoTracks = initialization({entry("hvc1", box("hvcC", hevcRecord(0x02, {0x20, 0, 0, 0}, 153, {})))},
                                         {box("trak", tkhd(2))});
  EXPECT_EQ(MP4::fragment(joined({twoTracks, videoFragment(0, 1, 4, 2)}), twoTracks, 1, {{2, 0}}).error(), incompatible);
  EXPECT_EQ(MP4::fragment(joined({init, videoFragment(900, 3, 0)}), init, 1, {{1, 900}}).error(), incompatible);
  Bytes uncovered = videoFragment(900, 3, 10);
  uncovered.push_back(0xAB);  // one mdat byte that no run names
  uncovered[MP4::boxes(uncovered, MP4::Range{0, uncovered.size() - 1})->back().begin + 3] += 1;
  EXPECT_EQ(MP4::fragment(joined({init, uncovered}), init, 1, {{1, 900}}).error(), incompatible);

  // Two descriptions: the video traf must name one.
  const Bytes hvc1 = entry("hvc1", box("hvcC", hevcRecord(0x02, {0x20, 0, 0, 0}, 153, {})));
  const Bytes canonical = *MP4::canonicalInitialization(std::vector<Bytes>{init, init});
  EXPECT_EQ(MP4::fragment(joined({canonical, videoFragment(900, 3, 10)}), canonical, 1, {{1, 900}}).error(), incompatible);
  const auto selected = MP4::selectingDescription(videoFragment(900, 3, 10), 2, 2);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->size(), videoFragment(900, 3, 10).size() + 4);
  EXPECT_TRUE(MP4::fragment(joined({canonical, *selected}), canonical, 1, {{1, 900}}));
  EXPECT_EQ(MP4::selectingDescription(*selected, 1, 2).error(), incompatible);  // already has an index
  for (auto [index, count] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}, {3, 2}, {1, 9}}) {
    EXPECT_EQ(MP4::selectingDescription(videoFragment(900, 3, 10), index, count).error(), incompatible);
  }
}

// ffmpeg's own fragments of an x265 title whose PPS changes half-way, muxed apart: the canonical
// initialisation segment with both epochs and the fragments naming theirs decode to the raw
// stream's frames. (ffmpeg -c copy leaves each half's parameter sets in its first sample, and
// ffmpeg's mov demuxer reads the first description only: this proves the surgery keeps the
// fragments whole and on the timeline; the description switch is checked in the muxer's test.)
TEST(LocalAirPlayMP4, CanonicalTitleOfTwoEpochsDecodesLikeItsSource) {
  platform::testing::TempFolder folder("airplay-mp4");
  const auto halves = testing::hevcFragmentedHalves(folder.path());
  std::vector<Bytes> inits;
  std::vector<std::vector<Bytes>> fragments(2);
  for (std::size_t epoch = 0; epoch < 2; ++epoch) {
    const Bytes file = testing::readBytes(halves[epoch]);
    const auto top = MP4::boxes(file);
    ASSERT_TRUE(top);
    ASSERT_GE(top->size(), 4u);
    inits.emplace_back(file.begin(), file.begin() + (*top)[1].end);
    ASSERT_TRUE(MP4::validateInitialization(inits.back()));
    for (std::size_t i = 2; i + 1 < top->size(); i += 2) {
      fragments[epoch].emplace_back(file.begin() + (*top)[i].begin, file.begin() + (*top)[i + 1].end);
    }
  }
  const auto canonical = MP4::canonicalInitialization(inits);
  ASSERT_TRUE(canonical) << canonical.error().description();
  ASSERT_EQ(MP4::videoEntries(*canonical)->size(), 2u);
  EXPECT_TRUE(MP4::hevcCodec(*canonical)->starts_with("hvc1.2.4.L"));

  Bytes title = *canonical;
  std::uint32_t sequence = 1;
  const auto timescale = MP4::integer(inits[0], MP4::child("mdhd", MP4::videoPath(inits[0])->mdia, inits[0])->payload + 12, 4);
  ASSERT_TRUE(timescale);
  for (std::size_t epoch = 0; epoch < 2; ++epoch) {
    for (Bytes muxed : fragments[epoch]) {
      // The second half's muxer started at 4 s on the title's timeline.
      const auto traf = MP4::child("traf", MP4::boxes(muxed)->front(), muxed);
      const auto tfdt = MP4::child("tfdt", *traf, muxed);
      const std::uint8_t version = muxed[tfdt->payload];
      const std::size_t width = version == 1 ? 8 : 4;
      const std::uint64_t start = *MP4::integer(muxed, tfdt->payload + 4, width) + epoch * 4 * *timescale;
      ASSERT_TRUE(MP4::store(start, muxed, tfdt->payload + 4, width));
      const std::map<std::uint32_t, std::int64_t> firstDTS{{1, static_cast<std::int64_t>(start)}};

      const auto bare = MP4::fragment(joined({inits[epoch], muxed}), inits[epoch], sequence, firstDTS);
      ASSERT_TRUE(bare);
      const auto described = MP4::selectingDescription(*bare, static_cast<std::uint32_t>(epoch + 1), 2);
      ASSERT_TRUE(described);
      const auto served = MP4::fragment(joined({*canonical, *described}), *canonical, sequence++, firstDTS);
      ASSERT_TRUE(served) << served.error().description();
      title.insert(title.end(), served->begin(), served->end());
    }
  }
  const auto dir = folder.path();
  testing::writeBytes(dir / "title.mp4", title);
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -i '" + (dir / "title.mp4").string() +
                                "' -f rawvideo -y '" + (dir / "title.yuv").string() + "'");
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -i '" + (dir / "halves.hevc").string() +
                                "' -f rawvideo -y '" + (dir / "source.yuv").string() + "'");
  const Bytes decoded = testing::readBytes(dir / "title.yuv"), source = testing::readBytes(dir / "source.yuv");
  EXPECT_EQ(decoded.size(), 80u * 128 * 72 * 3);  // 80 frames of 10-bit 4:2:0
  EXPECT_TRUE(decoded == source);
}

}  // namespace
}  // namespace tamsel::player
