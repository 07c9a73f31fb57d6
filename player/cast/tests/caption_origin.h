#pragma once
// Test support: a loopback HLS origin (caption_origin_server.py over a private folder) holding a
// title made by ffmpeg, for the caption road's tests. Killed and reaped on destruction.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player::testing {

class CaptionOrigin {
 public:
  CaptionOrigin();
  ~CaptionOrigin();
  CaptionOrigin(const CaptionOrigin&) = delete;
  CaptionOrigin& operator=(const CaptionOrigin&) = delete;

  // An ffmpeg HLS title in the folder: "master.m3u8" (one variant), "media.m3u8", "init.mp4" and "media<N>.m4s"
  // (fragmented MP4, 2 s segments), or "media<N>.ts" with `ts`. `extra` goes before the output
  // options (inputs, codecs, offsets); the picture is 160x120 at 10 frames a second, no B-frames.
  void makeTitle(double seconds, const std::string& extra = "", bool ts = false);
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  std::vector<std::uint8_t> bytes(const std::string& name) const;
  // The paths asked for, in order.
  std::vector<std::string> requests() const;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

 private:
  platform::testing::TempFolder folder_{"caption-origin"};
  platform::testing::RunningProgram server_;
  int port_ = 0;
};

}  // namespace tamsel::player::testing
