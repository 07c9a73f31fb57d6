#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/cast_captions_zero_anchor.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

using Anchor = AirPlayCaptionZeroAnchor;
using AnchorFailure = Anchor::Failure;
using Bytes = std::vector<std::uint8_t>;

using testing::readBytes;

struct Origin {
  Bytes init;
  Bytes segment;
};

// An fMP4 HLS made by ffmpeg: its init section and first media segment. Video only: with AAC,
// ffmpeg delays the video by the audio's priming with an empty edit, which the check refuses.
Origin makeOrigin(const std::string& options) {
  platform::testing::TempFolder folder("zero-anchor");
  const auto dir = folder.path();
  platform::testing::runCommand(
      "cd '" + dir.string() +
      "' && ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 "
      "-t 2 -c:v libx264 -preset ultrafast -g 25 " + options +
      " -f hls -hls_segment_type fmp4 -hls_playlist_type vod -hls_time 1 -hls_fmp4_init_filename init.mp4 "
      "-hls_segment_filename 'segment-%d.m4s' index.m3u8");
  return {readBytes(dir / "init.mp4"), readBytes(dir / "segment-0.m4s")};
}

const Origin& plainOrigin() {
  static const Origin origin = makeOrigin("-bf 0");
  return origin;
}

// The offset of the first box of `type` (its size field), searching the raw bytes.
std::size_t boxAt(const Bytes& bytes, const char* type) {
  for (std::size_t i = 4; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, type, 4) == 0) return i - 4;
  }
  ADD_FAILURE() << "no " << type;
  return 0;
}

void putU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

using testing::box;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::optional<AnchorFailure> failureOf(const Bytes& init, const Bytes& segment) {
  const auto checked = Anchor::validate(init, segment);
  return checked ? std::nullopt : std::optional(checked.error());
}

TEST(AirPlayCaptionZeroAnchor, AcceptsFfmpegsZeroBasedFragmentedHls) {
  const auto& origin = plainOrigin();
  const auto evidence = Anchor::validate(origin.init, origin.segment);
  ASSERT_TRUE(evidence.has_value()) << Anchor::caseName(evidence.error());
  ASSERT_EQ(evidence->tracks.size(), 1u);
  for (const auto& track : evidence->tracks) {
    EXPECT_EQ(track.firstPresentationTicks, 0);
    EXPECT_GT(track.sampleCount, 0);
    EXPECT_GT(track.timescale, 0u);
  }
}

TEST(AirPlayCaptionZeroAnchor, RefusesShiftedOrigins) {
  // ffmpeg states the 10 s offset as a non-identity edit (or a later decode time); B-frames present
  // the first picture after its decode time, or before zero with negative composition offsets.
  for (const char* options : {"-bf 0 -output_ts_offset 10", "-bf 2", "-bf 2 -movflags +negative_cts_offsets"}) {
    const Origin shifted = makeOrigin(options);
    const auto failure = failureOf(shifted.init, shifted.segment);
    ASSERT_TRUE(failure.has_value()) << options;
    EXPECT_NE(*failure, AnchorFailure::resourceLimit) << options << ": " << Anchor::caseName(*failure);
  }
}

TEST(AirPlayCaptionZeroAnchor, RefusesHandPatchedBoxes) {
  const auto& [init, segment] = plainOrigin();
  struct Case {
    const char* what;
    Bytes init, segment;
    AnchorFailure failure;
  };
  std::vector<Case> cases;
  cases.push_back({"empty init", {}, segment, AnchorFailure::resourceLimit});
  cases.push_back({"oversized init", Bytes(2097153), segment, AnchorFailure::resourceLimit});
  cases.push_back({"oversized segment", init, Bytes(16777217), AnchorFailure::resourceLimit});
  cases.push_back({"stray bytes", init + Bytes{0, 0, 0}, segment, AnchorFailure::resourceLimit});
  Bytes truncated(init.begin(), init.begin() + static_cast<std::ptrdiff_t>(init.size() / 2));
  cases.push_back({"truncated init", truncated, segment, AnchorFailure::malformed});
  Bytes huge = init;
  putU32(huge, boxAt(huge, "moov"), 0x7fffffff);
  cases.push_back({"size past the end", huge, segment, AnchorFailure::malformed});
  Bytes zero = init;
  putU32(zero, boxAt(zero, "moov"), 0);
  cases.push_back({"size 0", zero, segment, AnchorFailure::malformed});
  Bytes four = init;
  putU32(four, boxAt(four, "ftyp"), 4);
  cases.push_back({"size 4", four, segment, AnchorFailure::malformed});
  const Bytes moof(segment.begin() + static_cast<std::ptrdiff_t>(boxAt(segment, "moof")), segment.end());
  cases.push_back({"moof in the init", init + box("moof", {}), segment, AnchorFailure::unsupported});
  cases.push_back({"uuid in the init", init + box("uuid", Bytes(16)), segment, AnchorFailure::unsupported});
  cases.push_back({"two moov", init + box("moov", {}), segment, AnchorFailure::malformed});
  cases.push_back({"mdat before moof", init, box("mdat", {}) + moof, AnchorFailure::malformed});
  cases.push_back({"no moof", init, box("mdat", {1}), AnchorFailure::unsupported});
  Bytes unsorted = box("free", {}) + moof;  // moof ... mdat, then another mdat: two mdat
  cases.push_back({"two mdat", init, unsorted + box("mdat", {1}), AnchorFailure::malformed});
  Bytes pastData = segment;
  const std::size_t mdat = boxAt(pastData, "mdat");
  putU32(pastData, mdat, static_cast<std::uint32_t>(pastData.size() - mdat - 1));
  pastData.pop_back();
  cases.push_back({"sample past mdat", init, pastData, AnchorFailure::malformed});
  Bytes noVideo = init;
  const std::size_t hdlr = boxAt(noVideo, "hdlr");
  std::memcpy(noVideo.data() + hdlr + 8 + 8, "text", 4);
  cases.push_back({"a text track", noVideo, segment, AnchorFailure::unsupported});
  Bytes disabled = init;
  disabled[boxAt(disabled, "tkhd") + 11] &= 0xfe;
  cases.push_back({"disabled track", disabled, segment, AnchorFailure::unsupported});

  Bytes later = segment;
  const std::size_t tfdt = boxAt(later, "tfdt");
  ASSERT_EQ(later[tfdt + 8], 1);  // version 1: a 64-bit base decode time
  putU32(later, tfdt + 16, 1001);
  cases.push_back({"base decode time 1001", init, later, AnchorFailure::nonzeroPresentationOrigin});
  Bytes narrow = segment;
  narrow[boxAt(narrow, "tfdt") + 8] = 0;  // version 0 with a 12-byte body
  cases.push_back({"tfdt version 0 of 12 bytes", init, narrow, AnchorFailure::malformed});
  Bytes baseOffset = segment;
  baseOffset[boxAt(baseOffset, "tfhd") + 11] |= 0x01;
  cases.push_back({"base-data-offset-present", init, baseOffset, AnchorFailure::unsupported});

  for (const Case& c : cases) EXPECT_EQ(failureOf(c.init, c.segment), c.failure) << c.what;
}

}  // namespace
}  // namespace tamsel::player
