// Stream descriptions against ffprobe's view of the same files, the commentary and description
// roles from titles and dispositions, and the Dolby Vision record's reading.
#include <gtest/gtest.h>

#include <cmath>

#include "player/playback/demuxer.h"
#include "player/playback/stream_description.h"
#include "player/playback/tests/fixture_media.h"

namespace tamsel::player {
namespace {

using testing::ffprobe;
using testing::fixtureMedia;

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  if (!object.contains(key) || !object[key].is_string()) return std::nullopt;
  return object[key].get<std::string>();
}

std::optional<std::string> unlessUnknown(const nlohmann::json& object, const char* key) {
  auto value = text(object, key);
  if (value == "unknown") return std::nullopt;
  return value;
}

class StreamDescription : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamDescription, AgreesWithFFprobe) {
  const auto file = fixtureMedia(GetParam());
  auto source = FileByteSource::open(file);
  ASSERT_TRUE(source);
  auto demuxer = Demuxer::open(std::make_shared<FileByteSource>(std::move(*source)), ByteReader::probe);
  ASSERT_TRUE(demuxer) << description(demuxer.error());
  const auto probed = ffprobe(file.string(), {"-show_streams"});
  const auto& streams = (*demuxer)->streams();
  ASSERT_EQ(streams.size(), probed["streams"].size());
  for (const auto& expected : probed["streams"]) {
    const StreamInfo& info = streams[expected["index"].get<std::size_t>()];
    SCOPED_TRACE("stream " + std::to_string(info.index));
    EXPECT_EQ(info.codec, expected["codec_name"].get<std::string>());
    const auto tags = expected.value("tags", nlohmann::json::object());
    EXPECT_EQ(info.language, text(tags, "language"));
    if (info.kind != StreamInfo::Kind::video) {
      EXPECT_EQ(info.title, text(tags, "title"));
    }
    const auto& disposition = expected["disposition"];
    EXPECT_EQ(info.isDefault, disposition["default"] == 1);
    EXPECT_EQ(info.isOriginal, disposition["original"] == 1);
    EXPECT_EQ(info.isDub, disposition["dub"] == 1);
    const std::string type = expected["codec_type"];
    const auto kind = type == "video"      ? StreamInfo::Kind::video
                      : type == "audio"    ? StreamInfo::Kind::audio
                      : type == "subtitle" ? StreamInfo::Kind::subtitle
                                           : StreamInfo::Kind::other;
    EXPECT_EQ(info.kind, kind);
    EXPECT_EQ(info.details.profile, unlessUnknown(expected, "profile"));
    if (kind == StreamInfo::Kind::audio) {
      EXPECT_EQ(info.channels, expected["channels"].get<int>());
      EXPECT_EQ(info.sampleRate, std::stoi(expected["sample_rate"].get<std::string>()));
      EXPECT_EQ(info.details.channelLayout, text(expected, "channel_layout"));
      EXPECT_FALSE(info.details.frameRate);
    }
    if (kind == StreamInfo::Kind::video) {
      EXPECT_EQ(info.width, expected["width"].get<int>());
      EXPECT_EQ(info.height, expected["height"].get<int>());
      EXPECT_EQ(info.details.frameRateFraction, text(expected, "avg_frame_rate"));
      EXPECT_EQ(info.details.pixelFormat, text(expected, "pix_fmt"));
      EXPECT_EQ(info.details.colorTransfer, unlessUnknown(expected, "color_transfer"));
      EXPECT_EQ(info.details.colorPrimaries, unlessUnknown(expected, "color_primaries"));
      EXPECT_EQ(info.details.colorSpace, unlessUnknown(expected, "color_space"));
      EXPECT_EQ(info.details.colorRange, unlessUnknown(expected, "color_range"));
      EXPECT_EQ(info.details.bitDepth, 10);  // both titles are 10-bit
      if (const auto aspect = text(expected, "sample_aspect_ratio"); aspect && *aspect != "0:1") {
        const auto colon = aspect->find(':');
        EXPECT_DOUBLE_EQ(info.sampleAspect, std::stod(aspect->substr(0, colon)) / std::stod(aspect->substr(colon + 1)));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StreamDescription, ::testing::Values("movie.mkv", "movie.mp4"));

TEST(StreamDescription, RolesDynamicRangeAndDisplayWidth) {
  auto open = [](const char* name) {
    auto source = FileByteSource::open(fixtureMedia(name));
    auto demuxer = Demuxer::open(std::make_shared<FileByteSource>(std::move(*source)), ByteReader::probe);
    EXPECT_TRUE(demuxer);
    return std::move(*demuxer);
  };
  const auto mkv = open("movie.mkv");
  const auto& streams = mkv->streams();
  struct Role {
    int index;
    bool commentary;
    bool description;
  };
  for (const Role role : {Role{1, false, false}, Role{2, true, false}, Role{3, true, true}, Role{4, false, false}}) {
    EXPECT_EQ(streams[role.index].isCommentary, role.commentary) << role.index;
    EXPECT_EQ(streams[role.index].isAudioDescription, role.description) << role.index;
  }
  EXPECT_EQ(streams[0].displayWidth(), 427);  // 320 × 4/3
  EXPECT_EQ(streams[0].details.dynamicRange, "SDR");
  EXPECT_FALSE(streams[0].details.dolbyVision);
  EXPECT_EQ(streams[0].details.frameRate, 25.0);
  const auto mp4 = open("movie.mp4");
  EXPECT_EQ(mp4->streams()[0].details.dynamicRange, "HDR10");
  EXPECT_EQ(mp4->streams()[0].details.profile, "Main 10");
  EXPECT_NEAR(*mp4->streams()[0].details.frameRate, 24000.0 / 1001, 1e-9);
}

TEST(DolbyVisionRecord, ReadsOrExplains) {
  using Bytes = std::vector<std::uint8_t>;
  using Malformed = DolbyVisionMetadata::Malformed;
  const Bytes good = {1, 0, 8, 6, 1, 0, 1, 1, 0};
  EXPECT_EQ(dolbyVisionFromRecord(false, {}), std::nullopt);
  EXPECT_EQ(dolbyVisionFromRecord(true, {}), (DolbyVisionMetadata{Malformed{"missing data"}}));
  const Bytes shortRecord = {1, 0, 8, 6, 1};
  EXPECT_EQ(dolbyVisionFromRecord(true, shortRecord), (DolbyVisionMetadata{Malformed{"short record: 5 bytes, need 9"}}));
  const Bytes flags = {1, 0, 8, 6, 2, 0, 1, 1, 0};
  EXPECT_EQ(dolbyVisionFromRecord(true, flags), (DolbyVisionMetadata{Malformed{"invalid flags: RPU=2 EL=0 BL=1"}}));
  const auto read = dolbyVisionFromRecord(true, good);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sourceDescription(), "source Dolby Vision P8 L6 v1.0 RPU=1 EL=0 BL=1 compat=1 compression=0");
}

}  // namespace
}  // namespace tamsel::player
