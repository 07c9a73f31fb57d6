#include "player/cast/tests/caption_origin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/testing/build_paths.h"

namespace tamsel::player::testing {

CaptionOrigin::CaptionOrigin() {
  server_ = platform::testing::startProgram(
      {TAMSEL_PYTHON, platform::testing::sourcePath("player/cast/tests/caption_origin_server.py"), folder_.path().string()});
  port_ = std::atoi(platform::testing::readLine(server_).c_str());
  EXPECT_GT(port_, 0);
}

CaptionOrigin::~CaptionOrigin() { platform::testing::stopProgram(server_); }

void CaptionOrigin::makeTitle(double seconds, const std::string& extra, bool ts) {
  const auto dir = folder_.path().string();
  std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10"};
  std::istringstream words(extra);
  for (std::string word; words >> word;) arguments.push_back(word);
  for (const std::string& word :
       std::vector<std::string>{"-t", std::to_string(seconds), "-c:v", "libx264", "-bf", "0", "-g", "20", "-f", "hls", "-hls_time", "2",
        "-hls_playlist_type", "vod"}) {
    arguments.push_back(word);
  }
  if (!ts) {
    for (const char* word : {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"}) arguments.push_back(word);
  }
  arguments.push_back("-hls_segment_filename");
  arguments.push_back(dir + (ts ? "/media%d.ts" : "/media%d.m4s"));
  arguments.push_back(dir + "/media.m3u8");
  const auto finished = platform::testing::runFFmpeg(arguments);
  ASSERT_EQ(finished.status, 0) << finished.output;
  // FFmpeg 5.1 writes a VOD master without its variant: the origin's own, as a media server has it.
  write("master.m3u8", "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120\nmedia.m3u8\n");
}

void CaptionOrigin::write(const std::string& name, const std::string& text) const {
  std::ofstream(folder_.path() / name, std::ios::binary) << text;
}

std::string CaptionOrigin::read(const std::string& name) const {
  std::ifstream in(folder_.path() / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> CaptionOrigin::bytes(const std::string& name) const {
  const std::string text = read(name);
  return {text.begin(), text.end()};
}

std::vector<std::string> CaptionOrigin::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read("requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tamsel::player::testing
