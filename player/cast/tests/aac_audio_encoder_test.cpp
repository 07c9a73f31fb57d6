#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/aac_audio_encoder.h"
#include "player/cast/tests/local_media_fixtures.h"

namespace tamsel::player {
namespace {

using Encoder = LocalAirPlayAudioEncoder;

std::string textOf(const Encoder::Error& error) {
  return std::visit([](const auto& each) { return each.description(); }, error);
}

// A format context with one 16-bit stereo PCM stream of that rate and time base, to feed by hand.
struct PcmSource {
  PcmSource(int rate, AVRational timeBase, AVMediaType type = AVMEDIA_TYPE_AUDIO) {
    format = avformat_alloc_context();
    stream = avformat_new_stream(format, nullptr);
    stream->time_base = timeBase;
    stream->codecpar->codec_type = type;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    stream->codecpar->format = AV_SAMPLE_FMT_S16;
    stream->codecpar->sample_rate = rate;
    av_channel_layout_default(&stream->codecpar->ch_layout, 2);
  }
  ~PcmSource() { avformat_free_context(format); }
  // `frames` stereo frames of a quiet tone at `pts`.
  static Packet packet(std::int64_t pts, int frames) {
    Packet packet(av_packet_alloc());
    av_new_packet(packet.get(), frames * 4);
    auto* samples = reinterpret_cast<std::int16_t*>(packet->data);
    for (int i = 0; i < frames * 2; ++i) samples[i] = static_cast<std::int16_t>(1000 * std::sin(i * 0.05));
    packet->pts = packet->dts = pts;
    return packet;
  }
  AVFormatContext* format;
  AVStream* stream;
};

std::vector<std::int64_t> feed(Encoder& encoder, const std::vector<std::pair<std::int64_t, int>>& packets) {
  std::vector<std::int64_t> times;
  auto keep = [&](std::vector<Packet> produced) {
    for (const auto& packet : produced) {
      EXPECT_EQ(packet->duration, Encoder::blockFrames);
      EXPECT_EQ(packet->pts, packet->dts);
      times.push_back(packet->pts);
    }
  };
  for (const auto& [pts, frames] : packets) {
    auto produced = encoder.encode(*PcmSource::packet(pts, frames));
    EXPECT_TRUE(produced) << textOf(produced.error());
    if (produced) keep(std::move(*produced));
  }
  auto rest = encoder.flush();
  EXPECT_TRUE(rest);
  if (rest) keep(std::move(*rest));
  return times;
}

TEST(LocalAirPlayAudioEncoder, StampsPacketsOnTheSourceTimeline) {
  PcmSource source(48000, {1, 48000});
  auto encoder = Encoder::make(*source.stream);
  ASSERT_TRUE(encoder) << textOf(encoder.error());
  const std::int64_t leading = (*encoder)->leadingFrames();
  EXPECT_EQ(leading, 1024);
  // 1000 frames of silence lead to the first sample: the first packet is the priming before 0.
  std::vector<std::pair<std::int64_t, int>> packets;
  for (int i = 0; i < 20; ++i) packets.push_back({1000 + i * 960 + (i >= 10 ? 50 : 0), 960});  // 50 absorbed
  const auto times = feed(**encoder, packets);
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.front(), -leading);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1024) << i;
  // 1000 + 19200 frames, the priming and the encoder's last look-ahead block.
  EXPECT_EQ(times.size(), (1000 + 20 * 960 + 1023) / 1024 + 1);
}

TEST(LocalAirPlayAudioEncoder, FollowsGapsAndNeverStepsBack) {
  PcmSource source(48000, {1, 48000});
  auto gap = Encoder::make(*source.stream);
  ASSERT_TRUE(gap);
  std::vector<std::pair<std::int64_t, int>> packets;
  for (int i = 0; i < 10; ++i) packets.push_back({i * 1024, 1024});
  for (int i = 10; i < 20; ++i) packets.push_back({i * 1024 + 3 * 48000 + 100, 1024});  // 3 s later
  const auto times = feed(**gap, packets);
  ASSERT_GE(times.size(), 20u);
  EXPECT_EQ(times[10], 9 * 1024);  // packet 10 covers positions 9216…: still before the gap
  // Packet 13 covers positions from 12288, 3 s and 100 frames later in the source, snapped to the grid.
  const std::int64_t shifted = 12 * 1024 + 3 * 48000 + 100;
  EXPECT_EQ(times[13], (shifted + 512) / 1024 * 1024);
  for (std::size_t i = 14; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1024) << i;

  auto back = Encoder::make(*source.stream);
  ASSERT_TRUE(back);
  packets.clear();
  for (int i = 0; i < 10; ++i) packets.push_back({i * 1024, 1024});
  for (int i = 10; i < 20; ++i) packets.push_back({i * 1024 - 5000, 1024});  // a jump back
  const auto backward = feed(**back, packets);
  for (std::size_t i = 1; i < backward.size(); ++i) EXPECT_GE(backward[i] - backward[i - 1], 1024) << i;
}

TEST(LocalAirPlayAudioEncoder, FlushRulesAndRefusals) {
  PcmSource source(48000, {1, 48000});
  auto short_ = Encoder::make(*source.stream);
  ASSERT_TRUE(short_);
  const auto few = (*short_)->encode(*PcmSource::packet(0, 500));
  ASSERT_TRUE(few);
  EXPECT_TRUE(few->empty());  // under one block: nothing until the end
  const auto ended = (*short_)->flush();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->size(), 2u);  // the priming packet and the partial block
  EXPECT_TRUE((*short_)->flush()->empty());
  const auto late = (*short_)->encode(*PcmSource::packet(0, 500));
  ASSERT_FALSE(late);
  EXPECT_EQ(textOf(late.error()), "encode after flush; reset first");

  auto silent = Encoder::make(*source.stream);
  ASSERT_TRUE(silent);
  EXPECT_TRUE((*silent)->flush()->empty());

  PcmSource video(48000, {1, 48000}, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(textOf(Encoder::make(*video.stream).error()), "invalid audio stream");
  PcmSource zero(48000, {0, 1});
  EXPECT_EQ(textOf(Encoder::make(*zero.stream).error()), "invalid audio stream");
  // Times that do not fit in 64 bits once counted in 1/48000 s end as a failure, not a wrap.
  PcmSource seconds(48000, {1, 1});
  auto huge = Encoder::make(*seconds.stream);
  ASSERT_TRUE(huge);
  const auto overflow = (*huge)->encode(*PcmSource::packet(std::int64_t(1) << 50, 1024));
  ASSERT_FALSE(overflow);
  EXPECT_EQ(textOf(overflow.error()), "invalid audio timestamp");
}

// 44.1 kHz 5.1 AC-3 comes out as 48 kHz stereo AAC that ffmpeg decodes to its own resampled downmix.
TEST(LocalAirPlayAudioEncoder, EncodesAc3SurroundThatDecodesToTheResampledSource) {
  platform::testing::TempFolder folder("airplay-aac");
  const auto dir = folder.path();
  const auto source = dir / "surround.ac3";
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 "
                                "-af 'pan=5.1|FL=c0|FR=0.5*c0|FC=0.3*c0|LFE=0*c0|BL=0.2*c0|BR=0.4*c0' -c:a ac3 -b:a 448k -y '" +
                                source.string() + "'");
  AVFormatContext* input = nullptr;
  ASSERT_EQ(avformat_open_input(&input, source.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
  const int audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  ASSERT_GE(audio, 0);
  EXPECT_EQ(input->streams[audio]->codecpar->ch_layout.nb_channels, 6);
  auto encoder = Encoder::make(*input->streams[audio]);
  ASSERT_TRUE(encoder) << textOf(encoder.error());

  // The packets go into an ADTS stream for ffmpeg to decode.
  const auto encoded = dir / "out.aac";
  AVFormatContext* output = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, "adts", encoded.c_str()), 0);
  AVStream* aac = avformat_new_stream(output, nullptr);
  ASSERT_GE(avcodec_parameters_copy(aac->codecpar, &(*encoder)->outputParameters()), 0);
  aac->time_base = {1, 48000};
  ASSERT_GE(avio_open(&output->pb, encoded.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(output, nullptr), 0);
  std::int64_t previous = std::numeric_limits<std::int64_t>::min();
  auto write = [&](std::vector<Packet> packets) {
    for (auto& packet : packets) {
      if (previous != std::numeric_limits<std::int64_t>::min()) {
        EXPECT_EQ(packet->pts - previous, 1024);
      }
      previous = packet->pts;
      EXPECT_LE(static_cast<std::size_t>(packet->size), Encoder::maximumPacketSize);
      packet->stream_index = 0;
      av_packet_rescale_ts(packet.get(), {1, 48000}, aac->time_base);
      ASSERT_GE(av_write_frame(output, packet.get()), 0);
    }
  };
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input, packet) >= 0) {
    if (packet->stream_index == audio) {
      auto produced = (*encoder)->encode(*packet);
      ASSERT_TRUE(produced) << textOf(produced.error());
      write(std::move(*produced));
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  auto rest = (*encoder)->flush();
  ASSERT_TRUE(rest);
  write(std::move(*rest));
  av_write_trailer(output);
  avio_closep(&output->pb);
  avformat_free_context(output);
  avformat_close_input(&input);

  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -i '" + encoded.string() + "' -f f32le -y '" +
                                (dir / "decoded.raw").string() + "'");
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -i '" + source.string() +
                                "' -ar 48000 -ac 2 -f f32le -y '" + (dir / "reference.raw").string() + "'");
  auto floats = [](const std::filesystem::path& file) {
    const auto bytes = testing::readBytes(file);
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    return values;
  };
  const auto decoded = floats(dir / "decoded.raw"), reference = floats(dir / "reference.raw");
  ASSERT_GT(reference.size(), 2u * 48000 * 2);
  // The decoder keeps the 1024 priming frames of ADTS: the source's frame k is decoded frame k + 1024.
  double bestSnr = -100;
  int bestShift = 0;
  for (int shift = -16; shift <= 16; ++shift) {
    double signal = 0, noise = 0;
    for (std::size_t i = 2 * 4800; i < 2 * 2 * 48000; ++i) {  // 0.1 s to 2 s, both channels
      const double want = reference[i];
      const double got = decoded[i + 2 * (1024 + shift)];
      signal += want * want;
      noise += (got - want) * (got - want);
    }
    const double snr = 10 * std::log10(signal / noise);
    if (snr > bestSnr) {
      bestSnr = snr;
      bestShift = shift;
    }
  }
  EXPECT_EQ(bestShift, 0);
  EXPECT_GT(bestSnr, 25) << "dB";  // 34 dB measured
}

}  // namespace
}  // namespace tamsel::player
