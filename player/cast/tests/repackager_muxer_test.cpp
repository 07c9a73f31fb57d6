#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
}

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/aac_audio_encoder.h"
#include "player/cast/hevc_parameter_epochs.h"
#include "player/cast/fmp4_writer.h"
#include "player/cast/repackager_muxer.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Failure = LocalAirPlayRepackagerFailure;

std::string textOf(const RepackagerError& error) {
  return std::visit([](const auto& each) { return each.description(); }, error);
}

// An open input and its packets, read once.
struct Input {
  explicit Input(const std::filesystem::path& file) {
    EXPECT_EQ(avformat_open_input(&format, file.c_str(), nullptr, nullptr), 0);
    EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
    video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) packets.emplace_back(av_packet_clone(packet)), av_packet_unref(packet);
    av_packet_free(&packet);
  }
  ~Input() { avformat_close_input(&format); }
  const AVStream& stream(int index) const { return *format->streams[index]; }
  AVFormatContext* format = nullptr;
  int video = -1, audio = -1;
  std::vector<Packet> packets;
};

std::size_t decodedFrames(const std::filesystem::path& file, const std::filesystem::path& raw) {
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -xerror -i '" + file.string() + "' -map 0:v -f rawvideo -y '" +
                                raw.string() + "'");
  return std::filesystem::file_size(raw);
}

// The x265 title of two PPS epochs with its sets in every keyframe: per-epoch muxers, the canonical
// init and one fragment per keyframe decode to the source's frames.
TEST(RepackagerMuxer, MuxesHevcEpochsIntoFragmentsOfTheCanonicalInit) {
  platform::testing::TempFolder folder("airplay-muxer");
  const auto dir = folder.path();
  Input input(testing::hevcTwoEpochs(dir));
  ASSERT_GE(input.video, 0);
  const AVStream& video = input.stream(input.video);
  auto epochs = LocalAirPlayHEVCConfigurations::make(std::span(video.codecpar->extradata, video.codecpar->extradata_size));
  ASSERT_TRUE(epochs);
  std::vector<std::size_t> epochOf;
  std::optional<std::size_t> current;
  for (const auto& packet : input.packets) {
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    current = *epochs->selection(std::span(packet->data, packet->size), current, key, key);
    epochOf.push_back(*current);
  }
  ASSERT_EQ(epochs->configurations().size(), 2u);

  auto cancellation = std::make_shared<RepackagerCancellation>();
  std::vector<Bytes> inits;
  for (const auto& record : epochs->configurations()) {
    auto muxer = RepackagerMuxer::make(video, nullptr, true, record, cancellation);
    ASSERT_TRUE(muxer) << textOf(muxer.error());
    inits.push_back(*(*muxer)->written());
    ASSERT_TRUE(LocalAirPlayMP4::validateInitialization(inits.back()));
  }
  const auto canonical = LocalAirPlayMP4::canonicalInitialization(inits);
  ASSERT_TRUE(canonical) << canonical.error().description();

  // ffmpeg's mov demuxer keeps the first sample description for every fragment, so each epoch is
  // decoded against an init whose first entry is its own: the canonical one for epoch 0, the same
  // merge in the other order for epoch 1 (whose fragments name description 2).
  const auto swapped = LocalAirPlayMP4::canonicalInitialization(std::vector<Bytes>{inits[1], inits[0]});
  ASSERT_TRUE(swapped);
  std::vector<Bytes> titles{*canonical, *swapped};
  std::uint32_t sequence = 1;
  for (std::size_t start = 0; start < input.packets.size(); start += 20) {
    const std::size_t epoch = epochOf[start];
    auto muxer = RepackagerMuxer::make(video, nullptr, true, epochs->configurations()[epoch], cancellation);
    ASSERT_TRUE(muxer);
    for (std::size_t i = start; i < start + 20; ++i) {
      Packet copy(av_packet_clone(input.packets[i].get()));
      const auto wrote = (*muxer)->write(*copy, video.time_base, false);
      ASSERT_TRUE(wrote) << textOf(wrote.error());
    }
    const auto fragment = (*muxer)->finish(inits[epoch], sequence++, *canonical, static_cast<std::uint32_t>(epoch + 1));
    ASSERT_TRUE(fragment) << textOf(fragment.error());
    const auto traf = LocalAirPlayMP4::child("traf", LocalAirPlayMP4::boxes(*fragment)->front(), *fragment);
    const auto tfhd = LocalAirPlayMP4::child("tfhd", *traf, *fragment);
    EXPECT_EQ(LocalAirPlayMP4::integer(*fragment, tfhd->payload + 8, 4), epoch + 1);
    titles[epoch].insert(titles[epoch].end(), fragment->begin(), fragment->end());
    EXPECT_EQ(textOf((*muxer)->finish(inits[epoch], 1, *canonical, 1).error()), Failure::of(Failure::Kind::failed).description());
  }
  decodedFrames(dir / "whole.hevc", dir / "source.yuv");
  const Bytes source = testing::readBytes(dir / "source.yuv");
  const std::size_t half = 40u * 128 * 72 * 3;
  ASSERT_EQ(source.size(), 2 * half);
  for (std::size_t epoch = 0; epoch < 2; ++epoch) {
    const auto file = dir / ("epoch-" + std::to_string(epoch) + ".mp4");
    testing::writeBytes(file, titles[epoch]);
    EXPECT_EQ(decodedFrames(file, dir / "epoch.yuv"), half);
    const Bytes decoded = testing::readBytes(dir / "epoch.yuv");
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), source.begin() + epoch * half)) << epoch;
  }

  // A packet whose in-band sets differ from the muxer's record is refused, and a stop ends the writing.
  auto muxer = RepackagerMuxer::make(video, nullptr, true, epochs->configurations()[0], cancellation);
  ASSERT_TRUE(muxer);
  Packet other(av_packet_clone(input.packets[40].get()));  // the second epoch's first keyframe
  EXPECT_EQ(std::get<Failure>((*muxer)->write(*other, video.time_base, false).error()),
            Failure::of(Failure::Kind::incompatibleFragment));
  cancellation->stop();
  Packet next(av_packet_clone(input.packets[1].get()));
  EXPECT_EQ(std::get<Failure>((*muxer)->write(*next, video.time_base, false).error()), Failure::of(Failure::Kind::cancelled));
}

// A Dolby Vision configuration of the source reaches the init segment's "dvvC".
TEST(RepackagerMuxer, CarriesTheDolbyVisionConfigurationIntoTheInit) {
  platform::testing::TempFolder folder("airplay-dovi");
  Input input(testing::encodeVideo(folder.path(), "main10.mp4",
                                   "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le -tag:v hvc1", 0.3));
  AVStream* video = input.format->streams[input.video];
  auto* record = reinterpret_cast<AVDOVIDecoderConfigurationRecord*>(
      av_stream_new_side_data(video, AV_PKT_DATA_DOVI_CONF, sizeof(AVDOVIDecoderConfigurationRecord)));
  ASSERT_NE(record, nullptr);
  *record = {};
  record->dv_version_major = 1;
  record->dv_profile = 8;
  record->dv_level = 6;
  record->rpu_present_flag = 1;
  record->bl_present_flag = 1;
  record->dv_bl_signal_compatibility_id = 1;
  auto muxer = RepackagerMuxer::make(*video, nullptr, true,
                                     Bytes(video->codecpar->extradata, video->codecpar->extradata + video->codecpar->extradata_size),
                                     std::make_shared<RepackagerCancellation>());
  ASSERT_TRUE(muxer) << textOf(muxer.error());
  const auto init = (*muxer)->written();
  ASSERT_TRUE(init);
  EXPECT_TRUE(LocalAirPlayMP4::validateDolbyVision(*init, {1, 0, 8, 6, true, false, true, 1, 0}));
  EXPECT_FALSE(LocalAirPlayMP4::validateDolbyVision(*init, {1, 0, 8, 7, true, false, true, 1, 0}));
}

// H.264 with AAC becomes MPEG-TS: the copied video and the encoder's audio, as ffmpeg reads them.
TEST(RepackagerMuxer, MuxesH264AndAacIntoTransportStream) {
  platform::testing::TempFolder folder("airplay-ts");
  const auto dir = folder.path();
  Input input(testing::h264WithAac(dir, "source.mp4", 4));
  ASSERT_GE(input.audio, 0);
  auto encoder = LocalAirPlayAudioEncoder::make(input.stream(input.audio));
  ASSERT_TRUE(encoder);
  auto muxer = RepackagerMuxer::make(input.stream(input.video), encoder->get(), false, std::nullopt,
                                     std::make_shared<RepackagerCancellation>());
  ASSERT_TRUE(muxer) << textOf(muxer.error());
  auto writeAudio = [&](std::vector<Packet> packets) {
    for (auto& packet : packets) {
      const auto wrote = (*muxer)->write(*packet, {1, 48000}, true);
      ASSERT_TRUE(wrote) << textOf(wrote.error());
    }
  };
  for (const auto& packet : input.packets) {
    if (packet->stream_index == input.audio) {
      writeAudio(std::move((*encoder)->encode(*packet).value()));
    } else if (packet->stream_index == input.video) {
      Packet copy(av_packet_clone(packet.get()));
      ASSERT_TRUE((*muxer)->write(*copy, input.stream(input.video).time_base, false));
    }
  }
  writeAudio(std::move((*encoder)->flush().value()));
  const auto stream = (*muxer)->finish(std::nullopt, 1, std::nullopt, std::nullopt);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->size() % 188, 0u);
  testing::writeBytes(dir / "segment.ts", *stream);
  EXPECT_EQ(decodedFrames(dir / "segment.ts", dir / "segment.yuv"), 40u * 128 * 72 * 3 / 2);
  platform::testing::runCommand("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                                "-of csv=p=0 '" + (dir / "segment.ts").string() + "' > '" + (dir / "audio.txt").string() + "'");
  const auto audio = testing::readBytes(dir / "audio.txt");
  EXPECT_TRUE(std::string(audio.begin(), audio.end()).starts_with("aac,48000,2\n"));
}

}  // namespace
}  // namespace tamsel::player
