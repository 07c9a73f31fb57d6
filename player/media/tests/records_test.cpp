#include <gtest/gtest.h>

#include <limits>

#include "player/media/embedded_subtitle.h"
#include "player/media/stream_info.h"

namespace tamsel::player {
namespace {

TEST(EmbeddedSubtitleCueTest, RefusesTimesThatAreNotAnInterval) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [start, end] : {std::pair{1.0, 1.0}, {2.0, 1.0}, {nan, 1.0}, {0.0, inf}, {-inf, 0.0}}) {
    EXPECT_EQ(EmbeddedSubtitleCue::make(start, end, "x"), std::unexpected(EmbeddedSubtitleError::invalidTiming))
        << start << " " << end;
  }
  EXPECT_EQ(EmbeddedSubtitleCue::make(-1.0, 0.5, "a\nb")->text, "a\nb");
}

TEST(EmbeddedSubtitleTimelineTest, SortsByStartKeepingTiesInOrder) {
  const EmbeddedSubtitleTimeline timeline({{5, 6, "c"}, {1, 9, "a"}, {5, 7, "d"}, {1, 2, "b"}});
  std::string order;
  for (const auto& cue : timeline.cues) order += cue.text;
  EXPECT_EQ(order, "abcd");
}

TEST(StreamInfoTest, DisplayWidthAndEmptyDetails) {
  StreamInfo info{.width = 1920, .height = 1080, .sampleAspect = 4.0 / 3.0};
  EXPECT_EQ(info.displayWidth(), 2560);
  info.width = 3;
  info.sampleAspect = 0.5;  // 1.5 rounds away from zero
  EXPECT_EQ(info.displayWidth(), 2);
  EXPECT_EQ(StreamDetails{}, StreamDetails{});
  EXPECT_NE(StreamDetails{.level = 1}, StreamDetails{});
}

TEST(DolbyVisionMetadataTest, SourceDescription) {
  DolbyVisionConfiguration config{1, 0, 8, 6, true, false, true, 1, 0};
  EXPECT_EQ(DolbyVisionMetadata{config}.sourceDescription(),
            "source Dolby Vision P8 L6 v1.0 RPU=1 EL=0 BL=1 compat=1 compression=0");
  config.versionMajor = 2;
  config.profile = 4;
  EXPECT_EQ(DolbyVisionMetadata{config}.sourceDescription(),
            "source Dolby Vision P4 L6 v2.0 RPU=1 EL=0 BL=1 compat=1 compression=0 (unrecognized version) "
            "(unrecognized profile)");
  EXPECT_EQ(DolbyVisionMetadata{DolbyVisionMetadata::Malformed{"short record: 5 bytes, need 9"}}.sourceDescription(),
            "source Dolby Vision configuration malformed (short record: 5 bytes, need 9)");
}

}  // namespace
}  // namespace tamsel::player
