// Stream parameters from a demuxer and decoders opened through openDecoder: they decode the title's
// packets; a codec without decoder and a stream outside the title are errors.
#include <gtest/gtest.h>

#include "player/playback/demuxer.h"
#include "player/playback/open_decoder.h"
#include "player/playback/tests/fixture_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tamsel::player {
namespace {

using testing::fixtureMedia;
using testing::makePacket;

std::unique_ptr<Demuxer> openMovie() {
  auto source = FileByteSource::open(fixtureMedia("movie.mkv"));
  EXPECT_TRUE(source);
  auto demuxer = Demuxer::open(std::make_shared<FileByteSource>(std::move(*source)), ByteReader::playback);
  EXPECT_TRUE(demuxer);
  return std::move(*demuxer);
}

TEST(StreamParameters, CopyTheStreamAndConvertItsTimes) {
  auto demuxer = openMovie();
  const auto parameters = demuxer->parameters(1);
  ASSERT_TRUE(parameters);
  const StreamParameters& audio = **parameters;
  EXPECT_EQ(audio.name(), "ac3 (stream 1 of movie.mkv)");
  EXPECT_EQ(audio.info(), demuxer->streams()[1]);
  EXPECT_EQ(audio.startTime(), demuxer->startTime());
  EXPECT_NE(audio.codecpar(), demuxer->format()->streams[1]->codecpar);
  EXPECT_EQ(audio.codecpar()->ch_layout.nb_channels, 6);
  EXPECT_EQ(audio.time(9977), 0.0);  // 1/1000: the container start
  EXPECT_EQ(audio.duration(32), 0.032);
  EXPECT_EQ(audio.time(AV_NOPTS_VALUE), std::nullopt);
  EXPECT_EQ(audio.time(std::numeric_limits<std::int64_t>::max()), 9223372036854775.807 - 9.977);  // num 1 fits
  for (const int outside : {-1, 6, 1000}) {
    const auto missing = demuxer->parameters(outside);
    ASSERT_FALSE(missing);
    EXPECT_EQ(description(missing.error()), "no stream: stream " + std::to_string(outside) + " of movie.mkv");
  }
}

TEST(OpenDecoder, DecodesEveryAudioCodecOfTheTitle) {
  auto demuxer = openMovie();
  struct Expected {
    int stream;
    int channels;
  };
  for (const Expected expected : {Expected{1, 6}, Expected{2, 2}, Expected{3, 1}}) {
    auto parameters = demuxer->parameters(expected.stream);
    ASSERT_TRUE(parameters);
    bool configured = false;
    auto decoder = openDecoder(**parameters, [&](AVCodecContext& context, const AVCodec&) {
      configured = true;
      EXPECT_EQ(context.pkt_timebase.den, 1000);
    });
    ASSERT_TRUE(decoder) << description(decoder.error());
    EXPECT_TRUE(configured);
    ASSERT_TRUE(demuxer->seek(0.0));
    demuxer->only({expected.stream});
    auto packet = makePacket();
    AVFrame* frame = av_frame_alloc();
    int frames = 0;
    while (frames < 3 && demuxer->read(packet.get()).value_or(false)) {
      ASSERT_GE(avcodec_send_packet(decoder->get(), packet.get()), 0);
      av_packet_unref(packet.get());
      while (avcodec_receive_frame(decoder->get(), frame) >= 0) {
        EXPECT_EQ(frame->ch_layout.nb_channels, expected.channels);
        ++frames;
        av_frame_unref(frame);
      }
    }
    av_frame_free(&frame);
    EXPECT_EQ(frames, 3) << expected.stream;
  }
}

TEST(OpenDecoder, ACodecWithoutDecoderIsNamed) {
  auto demuxer = openMovie();
  auto parameters = demuxer->parameters(0);
  ASSERT_TRUE(parameters);
  // A codec this build only encodes or does not know at all.
  const_cast<AVCodecParameters*>((*parameters)->codecpar())->codec_id = AV_CODEC_ID_NONE;
  const auto decoder = openDecoder(**parameters);
  ASSERT_FALSE(decoder);
  EXPECT_EQ(description(decoder.error()), "no decoder: h264 (stream 0 of movie.mkv)");
}

}  // namespace
}  // namespace tamsel::player
