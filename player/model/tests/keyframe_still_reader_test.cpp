// The keyframe still reader on clips ffmpeg makes now, each compared by PSNR with ffmpeg's own still
// of the same moment (the independent reference): a letterboxed H.264 clip (bars cut to the picture's
// edge within two rows), an anamorphic 4:3-pixel clip, a 10-bit HEVC PQ clip made with libx265
// (against ffmpeg's zscale/tonemap chain to SDR) and an untagged tall clip. Plus the geometry rules.
#include "player/model/keyframe_still_reader.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

using Reader = LocalThumbnailsReader;

struct Clips {
  platform::testing::TempFolder folder{"still-reader"};
  std::filesystem::path path(const std::string& name) const { return folder.path() / name; }
};

class KeyframeStillReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips_ = new Clips;
    const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error -y ";
    const std::string source = "-f lavfi -i testsrc2=s=%s:r=25:d=3 ";  // blurred below: the scalers differ on sharp edges
    const auto make = [&](const std::string& size, const std::string& rest, const std::string& name) {
      char input[96];
      std::snprintf(input, sizeof input, source.c_str(), size.c_str());
      platform::testing::runCommand(ffmpeg + input + rest + " -g 25 -bf 0 " + clips_->path(name).string());
    };
    // 640 × 272 picture in a 640 × 360 frame: 44 black rows above and below.
    make("640x272", "-vf gblur=sigma=4,pad=640:360:0:44:black -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709",
         "bars.mp4");
    make("480x360", "-vf gblur=sigma=4,setsar=4/3 -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709",
         "anamorphic.mp4");
    make("640x360",
         "-vf gblur=sigma=4 -c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=none:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc "
         "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -tag:v hvc1",
         "pq.mp4");
    make("360x640", "-vf gblur=sigma=4 -c:v libx264 -pix_fmt yuv420p", "tall.mp4");
    make("2x512", "-c:v libx264 -pix_fmt yuv420p", "sliver.mp4");  // 256 widths tall
  }
  static void TearDownTestSuite() { delete clips_; }

  static std::unique_ptr<Reader> reader(const std::string& name, int width = 320) {
    auto file = FileByteSource::open(clips_->path(name));
    EXPECT_TRUE(file);
    auto opened = Reader::open(std::make_shared<FileByteSource>(std::move(*file)), 0, width);
    EXPECT_TRUE(opened) << (opened ? "" : description(opened.error()));
    return opened ? std::move(*opened) : nullptr;
  }
  // ffmpeg's still of the frame at `seconds` through `filters`, as RGB24.
  static std::vector<std::uint8_t> reference(const std::string& name, double seconds, const std::string& filters) {
    const auto out = clips_->path(name + ".rgb");
    platform::testing::runCommand("ffmpeg -hide_banner -loglevel error -y -ss " + std::to_string(seconds) + " -i " +
                                  clips_->path(name).string() + " -frames:v 1 -vf " + filters +
                                  " -f rawvideo -pix_fmt rgb24 " + out.string());
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // PSNR over the rows [first, first + rows) of `theirs` against all of `ours`.
  static double psnr(const RGBStill& ours, const std::vector<std::uint8_t>& theirs, int first = 0) {
    const std::size_t row = static_cast<std::size_t>(3) * ours.width;
    EXPECT_GE(theirs.size(), (first + ours.height) * row);
    double squared = 0;
    for (std::size_t i = 0; i < ours.rgb.size() && first * row + i < theirs.size(); ++i) {
      const double d = double(ours.rgb[i]) - theirs[first * row + i];
      squared += d * d;
    }
    const double mse = squared / ours.rgb.size();
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  }

  inline static Clips* clips_ = nullptr;
};

TEST(KeyframeStillGeometryTest, HeightsAndLetterboxCuts) {
  EXPECT_EQ(Reader::outputHeight(1920, 1080, 1, 320), 180);
  EXPECT_EQ(Reader::outputHeight(1440, 1080, 4.0 / 3.0, 320), 180);
  EXPECT_EQ(Reader::outputHeight(1920, 6, 1, 320), 2);    // 1 becomes 2
  EXPECT_EQ(Reader::outputHeight(1920, 12, 1, 320), 2);   // 2 stays 2
  EXPECT_EQ(Reader::outputHeight(320, 181, 1, 320), 180);  // odd heights round down to even
  EXPECT_EQ(Reader::outputHeight(40, 320, 1, 320), 2560);  // eight widths tall: the tallest
  EXPECT_EQ(Reader::outputHeight(1, 9472, 1, 64), std::nullopt);  // a sliver: 606,208 rows at 64
  EXPECT_EQ(Reader::outputHeight(1920, 1080, 1.0 / 65535, 320), std::nullopt);
  const auto frame = [](int top, int bottom) {
    std::vector<std::uint8_t> rgb(3 * 320 * 180, 200);
    for (int y = 0; y < 180; ++y)
      if (y < top || y >= 180 - bottom) std::fill_n(rgb.begin() + 3 * 320 * y, 3 * 320, 5);
    return rgb;
  };
  EXPECT_EQ(Reader::letterbox(frame(22, 20).data(), 320, 180), (std::pair{20, 20}));  // symmetric
  EXPECT_EQ(Reader::letterbox(frame(4, 4).data(), 320, 180), (std::pair{0, 0}));      // under 3 %
  EXPECT_EQ(Reader::letterbox(frame(180, 0).data(), 320, 180), (std::pair{0, 0}));    // all dark
  auto bright = frame(30, 30);
  bright[3 * 320 * 10 + 7] = 60;  // one pixel at 60 makes row 10 not dark
  EXPECT_EQ(Reader::letterbox(bright.data(), 320, 180), (std::pair{10, 10}));
}

TEST_F(KeyframeStillReaderTest, MatchesFfmpegsStillsWithBarsCutAndHdrToneMapped) {
  struct Case {
    std::string clip;
    std::string filters;  // ffmpeg's reference
    int height;           // ours, after the cut
    int firstRow;         // where ours begins in the reference
    double floor;         // PSNR, dB
  } cases[] = {
      // Bars of 22 rows at 320 wide: cut to the picture, 136 rows (within two rows).
      {"bars.mp4", "scale=320:180", 136, 22, 32},
      {"anamorphic.mp4", "scale=320:180", 180, 0, 32},
      // The reference tone-maps with the same filters from ffmpeg's own command line, to BT.709.
      {"pq.mp4", "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=709,tonemap=tonemap=hable:desat=0,zscale=t=709:m=709:r=full,format=gbrp,scale=320:180",
       180, 0, 24},
      {"tall.mp4", "scale=320:568", 568, 0, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    auto still = reader(c.clip);
    ASSERT_TRUE(still);
    const auto picture = still->picture(2.0);  // a keyframe: one a second
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320);
    EXPECT_NEAR(picture->height, c.height, 2);
    EXPECT_EQ(picture->rgb.size(), std::size_t(3) * 320 * picture->height);
    const double db = psnr(*picture, reference(c.clip, 2.0, c.filters), c.firstRow + (c.height - picture->height) / 2);
    EXPECT_GT(db, c.floor);
    // The reader stays usable for another moment.
    EXPECT_TRUE(still->picture(1.0));
  }
}

TEST_F(KeyframeStillReaderTest, OpeningReportsAndPicturesFailQuietly) {
  auto file = FileByteSource::open(clips_->path("tall.mp4"));
  ASSERT_TRUE(file);
  EXPECT_FALSE(Reader::open(std::make_shared<FileByteSource>(std::move(*file)), 5, 320));  // no such stream
  std::ofstream(clips_->path("junk.mp4")) << "not a video at all";
  auto junk = FileByteSource::open(clips_->path("junk.mp4"));
  ASSERT_TRUE(junk);
  EXPECT_FALSE(Reader::open(std::make_shared<FileByteSource>(std::move(*junk)), 0, 320));
  // A sliver of a picture opens but gives no still: at 320 wide it would be 81,920 rows.
  auto sliver = reader("sliver.mp4");
  ASSERT_TRUE(sliver);
  EXPECT_FALSE(sliver->picture(0.0));
  // A subtitle file's only stream: refused, not fed to a decoder of pictures.
  std::ofstream(clips_->path("lines.txt")) << "0:00:01:a line\n0:00:03:another\n";
  auto lines = FileByteSource::open(clips_->path("lines.txt"));
  ASSERT_TRUE(lines);
  const auto subtitles = Reader::open(std::make_shared<FileByteSource>(std::move(*lines)), 0, 320);
  ASSERT_FALSE(subtitles);
  EXPECT_NE(description(subtitles.error()).find("is not a video stream"), std::string::npos) << description(subtitles.error());
}

}  // namespace
}  // namespace tamsel::player
