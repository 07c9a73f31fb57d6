// The audio output against ffmpeg's own decode of the same streams (f32le, same rate and channels),
// its cut at a seek target and its resynchronisation, the regrouping into 1024-frame buffers, and
// the channel layout in CoreAudio's and PulseAudio's forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/testing/child_process.h"
#include "platform/testing/float_file.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/audio_output.h"
#include "player/playback/demuxer.h"
#include "player/playback/engine_records.h"
#include "player/playback/tests/fixture_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace tamsel::player {
namespace {

using testing::fixtureMedia;
using testing::makePacket;
using testing::openTitle;

// ffmpeg's decode of one stream as interleaved float, consistent AC-3 noise as ours.
std::vector<float> ffmpegPCM(std::string_view title, int stream) {
  platform::testing::TempFolder folder("audio-output");
  const auto out = folder.path() / "pcm.f32";
  const auto run = platform::testing::runFFmpeg({"-cons_noisegen", "1", "-i", fixtureMedia(title).string(), "-map",
                                                 "0:" + std::to_string(stream), "-f", "f32le", out.string()});
  EXPECT_EQ(run.status, 0) << run.output;
  return platform::testing::readFloats(out);
}

struct DecodedAudio {
  std::vector<PCMBuffer> buffers;
  std::vector<float> pcm;
  std::vector<std::string> events;
};

// Every packet of `stream` through the output, then drain; `retime` may move a packet's times.
DecodedAudio decodeAudio(std::string_view title, int stream, std::optional<MediaTime> target = std::nullopt,
               const std::function<void(AVPacket&, int index)>& retime = {}) {
  DecodedAudio decoded;
  PlaybackEvents::setSink([&decoded](std::string_view line) { decoded.events.emplace_back(line); });
  auto demuxer = openTitle(title);
  auto parameters = demuxer->parameters(stream);
  EXPECT_TRUE(parameters);
  auto output = AudioOutput::make(*parameters);
  EXPECT_TRUE(output);
  if (target) {
    EXPECT_TRUE((*output)->reset(target));
  }
  auto keep = [&decoded](std::vector<Sample> samples) {
    for (Sample& sample : samples) {
      EXPECT_FALSE(sample.hidden);
      auto& buffer = std::get<PCMBuffer>(sample.ready);
      decoded.pcm.insert(decoded.pcm.end(), buffer.data.begin(), buffer.data.end());
      decoded.buffers.push_back(std::move(buffer));
    }
  };
  auto packet = makePacket();
  int index = 0;
  while (true) {
    auto read = demuxer->read(packet.get());
    EXPECT_TRUE(read);
    if (!read || !*read) break;
    if (packet->stream_index == stream) {
      if (retime) retime(*packet, index);
      ++index;
      auto samples = (*output)->sampleBuffers(packet.get());
      EXPECT_TRUE(samples) << (samples ? "" : description(samples.error()));
      if (samples) keep(std::move(*samples));
    }
    av_packet_unref(packet.get());
  }
  auto last = (*output)->drain();
  EXPECT_TRUE(last);
  if (last) keep(std::move(*last));
  PlaybackEvents::setSink(nullptr);
  return decoded;
}

void expectClose(const std::vector<float>& ours, const std::vector<float>& reference, std::size_t referenceFrom = 0) {
  ASSERT_EQ(ours.size() + referenceFrom, reference.size());
  float worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - reference[i + referenceFrom]));
  EXPECT_LT(worst, 1e-5f);
}

std::vector<std::string> formatEvents(const DecodedAudio& decoded) {
  std::vector<std::string> lines;
  for (const auto& line : decoded.events)
    if (line.starts_with("ENGINE audio format ")) lines.push_back(line);
  return lines;
}

TEST(AudioOutput, DecodesAsFFmpegDoesIn1024FrameBuffersWithContinuousTimes) {
  struct Case {
    const char* title;
    int stream;
    int rate;
    const char* key;  // the decoder's rate, sample format number and layout
    std::vector<std::string> pulse;
  };
  const Case cases[] = {
      {"movie.mkv", 1, 48000, "48000 8 5.1(side)",
       {"front-left", "front-right", "front-center", "lfe", "side-left", "side-right"}},  // AC-3, planar float
      {"movie.mkv", 2, 48000, "48000 8 stereo", {"front-left", "front-right"}},                // AAC
      {"movie.mkv", 3, 44100, "44100 8 mono", {"mono"}},
      // 16-bit PCM whose container names no layout: FFmpeg's default for 8 channels.
      {"surround.mka", 0, 44100, "44100 1 7.1",
       {"front-left", "front-right", "front-center", "lfe", "rear-left", "rear-right", "side-left", "side-right"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.title) + " stream " + std::to_string(c.stream));
    const DecodedAudio decoded = decodeAudio(c.title, c.stream);
    ASSERT_FALSE(decoded.buffers.empty());
    expectClose(decoded.pcm, ffmpegPCM(c.title, c.stream));
    EXPECT_EQ(formatEvents(decoded), std::vector<std::string>{std::string("ENGINE audio format ") + c.key});
    const MediaTime first = *decoded.buffers.front().pts;
    EXPECT_LT(std::abs(first.seconds()), 0.05);
    for (std::size_t i = 0; i < decoded.buffers.size(); ++i) {
      const PCMBuffer& buffer = decoded.buffers[i];
      if (i + 1 < decoded.buffers.size()) {
        EXPECT_EQ(buffer.frames, 1024) << i;
      }
      EXPECT_EQ(buffer.rate, c.rate);
      EXPECT_EQ(buffer.key, c.key);
      EXPECT_EQ(buffer.format->pulseChannelMap, c.pulse);
      EXPECT_EQ(buffer.format->channels, static_cast<int>(c.pulse.size()));
      EXPECT_EQ(buffer.pts, first.plus(static_cast<std::int64_t>(i) * 1024, c.rate)) << i;
      EXPECT_EQ(buffer.pts->timescale, c.rate);
    }
  }
}

TEST(AudioOutput, CutsWhatLiesBeforeTheSeekTarget) {
  // AC-3 frames of 32 ms from 0.018 s: the one at 0.978 s loses its first 1056 frames, and the
  // frames before it go without moving the time the buffers continue from.
  const DecodedAudio whole = decodeAudio("movie.mkv", 1);
  const MediaTime first = *whole.buffers.front().pts;
  ASSERT_EQ(first.timescale, 48000);
  const DecodedAudio cut = decodeAudio("movie.mkv", 1, MediaTime{1, 1});
  ASSERT_FALSE(cut.buffers.empty());
  EXPECT_EQ(cut.buffers.front().pts, (MediaTime{48000, 48000}));
  EXPECT_EQ(cut.buffers.front().pts->timescale, 48000);
  expectClose(cut.pcm, whole.pcm, static_cast<std::size_t>(48000 - first.value) * 6);
  // A target past the end: nothing at all.
  EXPECT_TRUE(decodeAudio("movie.mkv", 1, MediaTime{100, 1}).buffers.empty());
}

TEST(AudioOutput, SmallJumpsAreSmoothedLargeOnesResynchronise) {
  // AC-3 packets of 1536 frames: after nine of them a 512-frame buffer is pending.
  const DecodedAudio plain = decodeAudio("movie.mkv", 1);
  struct Case {
    int shiftMs;
    bool resyncs;
  };
  for (const Case c : {Case{50, false}, Case{150, true}, Case{-150, true}}) {
    SCOPED_TRACE(c.shiftMs);
    const DecodedAudio shifted = decodeAudio("movie.mkv", 1, std::nullopt, [&](AVPacket& packet, int index) {
      if (index >= 9) packet.pts += c.shiftMs, packet.dts += c.shiftMs;  // 1/1000 time base
    });
    std::vector<std::string> resyncs;
    for (const auto& line : shifted.events)
      if (line.starts_with("ENGINE audio resync")) resyncs.push_back(line);
    EXPECT_EQ(shifted.pcm, plain.pcm);  // the same audio, only its times may move
    if (!c.resyncs) {
      EXPECT_TRUE(resyncs.empty());
      ASSERT_EQ(shifted.buffers.size(), plain.buffers.size());
      for (std::size_t i = 0; i < plain.buffers.size(); ++i) EXPECT_EQ(shifted.buffers[i].pts, plain.buffers[i].pts);
      continue;
    }
    const MediaTime first = *plain.buffers.front().pts;
    const double at = first.seconds() + 9 * 0.032 + c.shiftMs / 1000.0;
    char expected[96];
    std::snprintf(expected, sizeof expected, "ENGINE audio resync at %.3f s: %+.3f s", at, c.shiftMs / 1000.0);
    EXPECT_EQ(resyncs, std::vector<std::string>{expected});
    ASSERT_GT(shifted.buffers.size(), 14u);
    EXPECT_EQ(shifted.buffers[13].frames, 512);  // emitted short, before the jump
    EXPECT_EQ(shifted.buffers[14].pts, first.plus(9 * 1536 + c.shiftMs * 48, 48000));
    EXPECT_EQ(shifted.buffers[14].frames, 1024);
  }
}

TEST(PCMBufferCoalescer, EmitsAPendingBufferOnItsOwnWhenTheFormatOrTimeBreaks) {
  const auto stereo = std::make_shared<const AudioFormatDescription>(AudioFormatDescription{48000, 2, {}, {"a", "b"}});
  const auto sameStereo = std::make_shared<const AudioFormatDescription>(*stereo);
  const auto mono = std::make_shared<const AudioFormatDescription>(AudioFormatDescription{48000, 1, {}, {"mono"}});
  PCMBufferCoalescer coalescer;
  std::vector<float> pcm(1500 * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<float>(i);

  auto out = coalescer.append(pcm, 2, 48000, stereo, "48000 8 stereo", MediaTime{0, 48000});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frames, 1024);
  EXPECT_EQ(out[0].data.size(), 2048u);
  // Continues exactly (an equal format made apart, the end time at another scale): fills the pending one.
  out = coalescer.append(std::span(pcm).first(600 * 2), 2, 48000, sameStereo, "48000 8 stereo", MediaTime{1500, 48000});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].pts, (MediaTime{1024, 48000}));
  EXPECT_EQ(out[0].data[0], 2048.0f);
  EXPECT_EQ(out[0].data[2 * 476], 0.0f);  // the second call's first frame follows the first call's last
  // Another key: the pending 52 frames go alone, the mono frames start a buffer of their own.
  out = coalescer.append(std::span(pcm).first(10), 1, 48000, mono, "48000 8 mono", MediaTime{2100, 48000});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].frames, 52);
  EXPECT_EQ(out[0].key, "48000 8 stereo");
  // No time: what is pending goes at once.
  out = coalescer.append(std::span(pcm).first(4), 1, 48000, mono, "48000 8 mono", std::nullopt);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].frames, 10);
  EXPECT_EQ(out[1].frames, 4);
  EXPECT_EQ(out[1].pts, std::nullopt);
  EXPECT_EQ(coalescer.take(), std::nullopt);
}

std::vector<std::uint32_t> words(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint32_t> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

TEST(AudioOutput, ChannelLayoutsInCoreAudioAndPulseAudioForms) {
  struct Case {
    const char* layout;
    std::vector<std::uint32_t> labels;  // of the channel descriptions, in order
    std::vector<std::string> pulse;
  };
  const Case cases[] = {
      {"5.1(side)", {1, 2, 3, 4, 5, 6}, {"front-left", "front-right", "front-center", "lfe", "side-left", "side-right"}},
      {"5.1", {1, 2, 3, 4, 5, 6}, {"front-left", "front-right", "front-center", "lfe", "rear-left", "rear-right"}},
      {"7.1", {1, 2, 3, 4, 33, 34, 5, 6},
       {"front-left", "front-right", "front-center", "lfe", "rear-left", "rear-right", "side-left", "side-right"}},
      {"FL+FR+WL+LFE2+TBC", {1, 2, 0xFFFFFFFFu, 37, 17}, {"front-left", "front-right", "aux0", "aux1", "top-rear-center"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    AVChannelLayout layout{};
    ASSERT_EQ(av_channel_layout_from_string(&layout, c.layout), 0);
    const auto record = words(AudioOutput::coreAudioLayout(layout));
    ASSERT_EQ(record.size(), 3 + 5 * c.labels.size());
    EXPECT_EQ(record[0], 0u);  // described channel by channel
    EXPECT_EQ(record[2], c.labels.size());
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(record[3 + 5 * i], c.labels[i]) << i;
      for (int rest = 1; rest < 5; ++rest) EXPECT_EQ(record[3 + 5 * i + rest], 0u);
    }
    EXPECT_EQ(AudioOutput::pulseChannelMap(layout), c.pulse);
    av_channel_layout_uninit(&layout);
  }
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  EXPECT_EQ(words(AudioOutput::coreAudioLayout(mono)), (std::vector<std::uint32_t>{6553601, 0, 0, 0, 0, 0, 0, 0}));
  AVChannelLayout none{};
  EXPECT_EQ(AudioOutput::coreAudioLayout(none), std::vector<std::uint8_t>(32, 0));
}

TEST(MediaTime, ExactAcrossScales) {
  EXPECT_EQ((MediaTime{1, 3}), (MediaTime{2, 6}));
  EXPECT_LT((MediaTime{1, 3}), (MediaTime{333334, 1000000}));
  EXPECT_EQ((MediaTime{1, 1000}.plus(1, 48000)), (MediaTime{49, 48000}));
  EXPECT_EQ((MediaTime{1, 1000}.plus(1, 48000))->timescale, 48000);
  // Halves go away from zero, both ways.
  EXPECT_EQ((MediaTime{3, 2}.converted(1))->value, 2);
  EXPECT_EQ((MediaTime{-3, 2}.converted(1))->value, -2);
  EXPECT_EQ((MediaTime{std::numeric_limits<std::int64_t>::max(), 1}.converted(2)), std::nullopt);
  EXPECT_EQ((MediaTime{std::numeric_limits<std::int64_t>::max(), 1}.plus(1, 1)), std::nullopt);
}

}  // namespace
}  // namespace tamsel::player
