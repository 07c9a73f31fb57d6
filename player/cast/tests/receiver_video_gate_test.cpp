#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/testing/temp_folder.h"
#include "player/cast/hls_frame_rate.h"
#include "player/cast/receiver_video_gate.h"
#include "player/playback/ffmpeg_error.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

using Gate = LocalAirPlayVideoGate;
using Failure = LocalAirPlayRepackagerFailure;
using Kind = Failure::Kind;
using Parameters = LocalCastVideoParameters;

// The video stream's parameters of a file that ffmpeg writes from `encoding`.
Parameters encoded(const std::filesystem::path& folder, const std::string& name, const std::string& encoding) {
  const auto file = testing::encodeVideo(folder, name + ".mp4", encoding);
  AVFormatContext* format = nullptr;
  EXPECT_EQ(avformat_open_input(&format, file.c_str(), nullptr, nullptr), 0);
  EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  EXPECT_GE(video, 0);
  Parameters parameters = Parameters::of(*format->streams[video]);
  avformat_close_input(&format);
  return parameters;
}

TEST(LocalAirPlayVideoGate, DecidesFfmpegEncodedStreams) {
  platform::testing::TempFolder folder("airplay-gate");
  struct Case {
    const char* name;
    const char* encoding;
    std::optional<Failure> refusal;
    std::optional<Gate::Header> header;  // of the stream's configuration record
  };
  const std::vector<Case> cases{
      {"h264-high", "-c:v libx264 -profile:v high -pix_fmt yuv420p", std::nullopt, Gate::Header{100, 1, 8}},
      {"h264-baseline", "-c:v libx264 -profile:v baseline -pix_fmt yuv420p", std::nullopt, Gate::Header{578, 1, 8}},
      // Interlacing is the receiver's to handle: the gate reads codec, profile and samples only.
      {"h264-interlaced", "-c:v libx264 -pix_fmt yuv420p -flags +ildct+ilme -x264-params interlaced=1", std::nullopt,
       Gate::Header{100, 1, 8}},
      {"h264-444", "-c:v libx264 -pix_fmt yuv444p", Failure::unsupportedProfile(AV_CODEC_ID_H264, 244),
       Gate::Header{244, 1, 8}},
      {"h264-high10", "-c:v libx264 -pix_fmt yuv420p10le", Failure::unsupportedProfile(AV_CODEC_ID_H264, 110),
       Gate::Header{110, 1, 8}},
      {"hevc-main10", "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le", std::nullopt,
       Gate::Header{2, 1, 10}},
      {"hevc-main", "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p -tag:v hvc1", std::nullopt,
       Gate::Header{1, 1, 8}},
      {"hevc-12bit", "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p12le",
       Failure::unsupportedProfile(AV_CODEC_ID_HEVC, 4), Gate::Header{4, 1, 12}},
      {"hevc-422", "-c:v libx265 -x265-params log-level=error -pix_fmt yuv422p10le",
       Failure::unsupportedProfile(AV_CODEC_ID_HEVC, 4), Gate::Header{4, 2, 10}},
      {"mpeg4", "-c:v mpeg4", Failure::unsupportedCodec(AV_CODEC_ID_MPEG4), std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const Parameters parameters = encoded(folder.path(), test.name, test.encoding);
    const auto decided = Gate::validate(parameters);
    EXPECT_EQ(decided.has_value(), !test.refusal);
    if (!decided && test.refusal) {
      EXPECT_EQ(decided.error(), *test.refusal) << decided.error().description();
    }
    EXPECT_EQ(Gate::configuration(parameters, parameters.codecId == AV_CODEC_ID_H264), test.header);
  }
}

// An AVC decoder configuration record: one sequence set (profile, constraints, level), one picture
// set, and the High profile's trailing bytes when given.
std::vector<std::uint8_t> avcRecord(std::uint8_t profile, std::uint8_t constraints, std::vector<std::uint8_t> trailing) {
  std::vector<std::uint8_t> record{1, profile, constraints, 30, 0xff, 0xe1, 0, 4, 0x67, profile, constraints, 30,
                                   1, 0, 2, 0x68, 0xce};
  record.insert(record.end(), trailing.begin(), trailing.end());
  return record;
}

Parameters withRecord(std::int32_t codec, std::vector<std::uint8_t> record) {
  Parameters parameters;
  parameters.codecId = codec;
  parameters.width = 1920;
  parameters.height = 1080;
  parameters.extradata = std::move(record);
  return parameters;
}

TEST(LocalAirPlayVideoGate, ReadsConfigurationRecordsAndRefusesBrokenOnes) {
  // Constraint flag 0x40 on Baseline is Constrained Baseline.
  EXPECT_EQ(Gate::configuration(withRecord(AV_CODEC_ID_H264, avcRecord(66, 0x40, {})), true), (Gate::Header{578, 1, 8}));
  EXPECT_EQ(Gate::configuration(withRecord(AV_CODEC_ID_H264, avcRecord(66, 0, {})), true), (Gate::Header{66, 1, 8}));
  EXPECT_TRUE(Gate::validate(withRecord(AV_CODEC_ID_H264, avcRecord(66, 0x40, {}))));
  // An unknown profile is read from the record: High with 4:2:2 chroma is refused by its samples.
  auto chroma422 = withRecord(AV_CODEC_ID_H264, avcRecord(100, 0, {0xfe, 0xf8, 0xf8, 0}));
  chroma422.pixelFormat = AV_PIX_FMT_YUV422P;
  EXPECT_EQ(Gate::configuration(chroma422, true), (Gate::Header{100, 2, 8}));
  EXPECT_EQ(Gate::validate(chroma422).error(), Failure::unsupportedPixelFormat(AV_PIX_FMT_YUV422P));
  // High with fewer than four trailing bytes has no reading, and the parameters decide.
  EXPECT_FALSE(Gate::configuration(withRecord(AV_CODEC_ID_H264, avcRecord(100, 0, {0xfd})), true));

  std::vector<std::vector<std::uint8_t>> broken{
      {},
      {2, 100, 0, 30, 0xff, 0xe1, 0, 4, 0x67, 100, 0, 30, 1, 0, 2, 0x68, 0xce},  // version 2
      {1, 100, 0, 30, 0xff, 0xe1, 0, 4, 0x68, 100, 0, 30, 1, 0, 2, 0x68, 0xce},  // not a sequence set
      {1, 100, 0, 30, 0xff, 0xe1, 0, 4, 0x67, 77, 0, 30, 1, 0, 2, 0x68, 0xce},   // profile bytes differ
      {1, 100, 0, 30, 0xff, 0xe1, 0, 40, 0x67, 100, 0, 30, 1, 0, 2, 0x68, 0xce},  // set longer than the record
      {1, 100, 0, 30, 0xff, 0xe1, 0, 4, 0x67, 100, 0, 30, 0},                    // no picture set
      {1, 100, 0, 30, 0xff, 0xe1, 0, 4, 0x67, 100, 0, 30, 1, 0, 0},              // empty picture set
  };
  for (const auto& record : broken) EXPECT_FALSE(Gate::configuration(withRecord(AV_CODEC_ID_H264, record), true));

  // HEVC: 22 header bytes, then arrays whose units must carry the array's type and end the record.
  std::vector<std::uint8_t> hevc(23, 0);
  hevc[0] = 1;
  hevc[1] = 2;
  hevc[16] = 0xfd;  // 4:2:0
  hevc[17] = 0xfa;  // 10-bit luma
  hevc[18] = 0xfa;
  hevc[22] = 2;
  for (std::uint8_t type : {33, 34}) hevc.insert(hevc.end(), {type, 0, 1, 0, 2, std::uint8_t(type << 1), 1});
  EXPECT_EQ(Gate::configuration(withRecord(AV_CODEC_ID_HEVC, hevc), false), (Gate::Header{2, 1, 10}));
  auto extra = hevc;
  extra.push_back(0);  // the arrays must end exactly at the end
  auto mistyped = hevc;
  mistyped.back() = 0;
  mistyped[mistyped.size() - 2] = 33 << 1;  // a sequence set in the picture array
  auto pictureless = hevc;
  pictureless[22] = 1;
  pictureless.resize(30);
  for (const auto& record : {extra, mistyped, pictureless}) {
    EXPECT_FALSE(Gate::configuration(withRecord(AV_CODEC_ID_HEVC, record), false));
  }
}

TEST(LocalAirPlayVideoGate, RefusesDimensionsAndDolbyVisionWithTheirReasons) {
  Parameters zero = withRecord(AV_CODEC_ID_H264, {});
  zero.width = 0;
  zero.profile = 100;
  const auto dimensions = Gate::validate(zero);
  ASSERT_FALSE(dimensions);
  EXPECT_EQ(dimensions.error(), Failure::invalidDimensions(0, 1080));
  EXPECT_TRUE(dimensions.error().description().ends_with("(0\u00d71080)."));

  auto pq = [] {
    Parameters parameters = withRecord(AV_CODEC_ID_HEVC, {});
    parameters.profile = 2;
    parameters.pixelFormat = AV_PIX_FMT_YUV420P10LE;
    parameters.colorPrimaries = 9;
    parameters.colorTransfer = 16;
    parameters.colorSpace = 9;
    parameters.dolbyVision = DolbyVisionMetadata{DolbyVisionConfiguration{1, 0, 8, 6, true, false, true, 1, 0}};
    return parameters;
  };
  EXPECT_TRUE(Gate::validate(pq()));
  struct Case {
    std::function<void(Parameters&)> change;
    std::string detail;
  };
  auto dv = [](Parameters& parameters) -> DolbyVisionConfiguration& {
    return std::get<DolbyVisionConfiguration>(parameters.dolbyVision->value);
  };
  const std::vector<Case> cases{
      {[](Parameters& p) { p.dolbyVision = DolbyVisionMetadata{DolbyVisionMetadata::Malformed{"short"}}; },
       "malformed decoder configuration"},
      {[](Parameters& p) { p.codecId = AV_CODEC_ID_H264; }, "requires HEVC"},
      {[&](Parameters& p) { dv(p).versionMinor = 1; }, "version 1.1"},
      {[&](Parameters& p) { dv(p).profile = 5; }, "profile 5"},
      {[&](Parameters& p) { dv(p).baseLayerCompatibilityID = 4; }, "compatibility ID 4"},
      {[&](Parameters& p) { dv(p).enhancementLayerPresent = true; }, "requires BL=1 RPU=1 EL=0"},
      {[&](Parameters& p) { dv(p).metadataCompression = 2; }, "metadata compression 2"},
      {[&](Parameters& p) { dv(p).level = 14; }, "level 14"},
      {[](Parameters& p) { p.pixelFormat = AV_PIX_FMT_YUV420P; }, "requires a 10-bit base layer"},
      {[](Parameters& p) {  // SDR base layer
         p.colorPrimaries = 1;
         p.colorTransfer = 1;
         p.colorSpace = 1;
       },
       "requires Main 10 BT.2020 non-constant-luminance PQ base layer"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.detail);
    Parameters parameters = pq();
    test.change(parameters);
    const auto refused = Gate::validate(parameters);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Failure::unsupportedDolbyVision(test.detail));
  }
}

TEST(LocalAirPlayVideoGate, FailureTextsFrameRatesAndSanitizing) {
  EXPECT_EQ(Failure::unsupportedCodec(AV_CODEC_ID_MPEG4).description(),
            "Local casting cannot copy mpeg4 (ID 12) video; H.264 or HEVC is required. Video is not transcoded.");
  EXPECT_EQ(Failure::unsupportedProfile(AV_CODEC_ID_HEVC, -99).description(),
            "Local casting cannot copy hevc (ID 173) profile unknown. Supported profiles are H.264 "
            "Baseline/Main/Extended/High (8-bit) and HEVC Main/Main 10. Video is not transcoded.");
  EXPECT_EQ(Failure::unsupportedConfiguration("two VPS").description(),
            "The HEVC configuration cannot be copied safely for casting (two VPS).");

  EXPECT_EQ(LocalAirPlayHLSMetadata::frameRate(24000, 1001), "23.976");
  EXPECT_EQ(LocalAirPlayHLSMetadata::frameRate(30000, 1001), "29.970");
  EXPECT_EQ(LocalAirPlayHLSMetadata::frameRate(25, 1), "25.000");
  for (auto [numerator, denominator] : std::vector<std::pair<int, int>>{{0, 1}, {30, 0}, {-30, -1}, {1, 10000}}) {
    EXPECT_EQ(LocalAirPlayHLSMetadata::frameRate(numerator, denominator).error(), Failure::of(Kind::unavailableFrameRate));
  }

  EXPECT_EQ(sanitizedRepackagerError(FFmpegError{"AirPlay seek", -5}), Failure::of(Kind::failed));
  EXPECT_EQ(sanitizedRepackagerError(platform::async::CancellationError{}), Failure::of(Kind::cancelled));
  EXPECT_EQ(sanitizedRepackagerError(Failure::of(Kind::resourceLimit)), Failure::of(Kind::resourceLimit));
  const std::variant<Failure, platform::async::CancellationError, FFmpegError> any = platform::async::CancellationError{};
  EXPECT_EQ(sanitizedRepackagerError(any), Failure::of(Kind::cancelled));
}

}  // namespace
}  // namespace tamsel::player
