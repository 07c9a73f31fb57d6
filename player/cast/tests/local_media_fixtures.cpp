#include "player/cast/tests/local_media_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/testing/run_command.h"

namespace tamsel::player::testing {

std::filesystem::path encodeVideo(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& encoding, double seconds) {
  const auto file = folder / name;
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=128x72:rate=10 -t " +
                                std::to_string(seconds) + " " + encoding + " -y '" + file.string() + "'");
  return file;
}

std::filesystem::path h264WithAac(const std::filesystem::path& folder, const std::string& name, double seconds,
                                  bool bframes) {
  const auto file = folder / name;
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=128x72:rate=10 -f lavfi "
                                "-i sine=frequency=440:sample_rate=44100 -t " + std::to_string(seconds) +
                                " -c:v libx264 -pix_fmt yuv420p " + (bframes ? "" : "-bf 0 ") +
                                "-x264-params keyint=20:min-keyint=20:scenecut=0 -c:a aac -y '" + file.string() + "'");
  return file;
}

std::filesystem::path hevcTwoEpochs(const std::filesystem::path& folder) {
  for (const char* offset : {"0", "2"}) {
    encodeVideo(folder, std::string("half-") + offset + ".hevc",
                std::string("-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error:repeat-headers=1:cbqpoffs=") +
                    offset + ":keyint=20:min-keyint=20:scenecut=0:bframes=0 -f hevc",
                4);
  }
  const auto file = folder / "two-epochs.mp4";
  platform::testing::runCommand("cat '" + (folder / "half-0.hevc").string() + "' '" + (folder / "half-2.hevc").string() +
                                "' > '" + (folder / "whole.hevc").string() + "' && ffmpeg -nostdin -loglevel error -r 10 -i '" +
                                (folder / "whole.hevc").string() + "' -c copy -tag:v hvc1 -y '" + file.string() + "'");
  return file;
}

std::filesystem::path hevcTwoEpochsKnown(const std::filesystem::path& folder) {
  const auto title = hevcTwoEpochs(folder);
  const auto second = readVideoTrack(encodeVideo(
      folder, "second.mp4", "-f hevc -i '" + (folder / "half-2.hevc").string() + "' -map 1 -c copy -tag:v hvc1", 0.1));
  const auto first = readVideoTrack(title);
  std::vector<std::uint8_t> bytes = readBytes(title);
  const auto at = std::search(bytes.begin(), bytes.end(), first.extradata.begin(), first.extradata.end());
  EXPECT_NE(at, bytes.end());
  EXPECT_EQ(first.extradata.size(), second.extradata.size());
  if (at == bytes.end() || first.extradata.size() != second.extradata.size()) return title;
  std::copy(second.extradata.begin(), second.extradata.end(), at);
  const auto patched = folder / "two-epochs-known.mp4";
  writeBytes(patched, bytes);
  return patched;
}

std::vector<std::filesystem::path> hevcFragmentedHalves(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> halves;
  std::string raw;
  for (const char* offset : {"0", "2"}) {
    const auto stream = encodeVideo(folder, std::string("plain-") + offset + ".hevc",
                                    std::string("-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error:cbqpoffs=") +
                                        offset + ":keyint=20:min-keyint=20:scenecut=0:bframes=0 -f hevc",
                                    4);
    raw += " '" + stream.string() + "'";
    halves.push_back(folder / (std::string("fragmented-") + offset + ".mp4"));
    platform::testing::runCommand("ffmpeg -nostdin -loglevel error -r 10 -i '" + stream.string() +
                                  "' -c copy -tag:v hvc1 -movflags empty_moov+default_base_moof+frag_keyframe+skip_trailer "
                                  "-y '" + halves.back().string() + "'");
  }
  platform::testing::runCommand("cat" + raw + " > '" + (folder / "halves.hevc").string() + "'");
  return halves;
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> box(std::string_view type, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> bytes(8);
  const auto size = payload.size() + 8;
  bytes[0] = std::uint8_t(size >> 24);
  bytes[1] = std::uint8_t(size >> 16);
  bytes[2] = std::uint8_t(size >> 8);
  bytes[3] = std::uint8_t(size);
  std::copy(type.begin(), type.end(), bytes.begin() + 4);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

AirPlaySubtitleCue cue(double start, double end, std::string text) {
  auto made = AirPlaySubtitleCue::make(start, end, std::move(text));
  EXPECT_TRUE(made.has_value());
  return *made;
}

VideoTrack readVideoTrack(const std::filesystem::path& file) {
  VideoTrack track;
  AVFormatContext* format = nullptr;
  EXPECT_EQ(avformat_open_input(&format, file.c_str(), nullptr, nullptr), 0) << file;
  if (format == nullptr) return track;
  EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  EXPECT_GE(video, 0);
  if (video >= 0) {
    const AVCodecParameters* parameters = format->streams[video]->codecpar;
    track.extradata.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == video) {
        track.packets.push_back({{packet->data, packet->data + packet->size}, (packet->flags & AV_PKT_FLAG_KEY) != 0});
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return track;
}

}  // namespace tamsel::player::testing
