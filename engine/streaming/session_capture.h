#pragma once
// SessionCapture: a developer's record of one session, written only while the service's captureDir names
// a folder: the 16 kHz audio fed (a 16-bit mono WAV whose header is rewritten after every append) and
// one log line per append. The files hold raw dictation audio and unredacted text, so the folder is
// created 0700, the files 0600, and neither a symbolic link at the folder nor one at a file name is
// followed. A file that cannot be made stays closed and is skipped; capture never fails an append.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tamsel::engine {

class SessionCapture {
 public:
  // Creates the folder (and missing parents) and "<time>-<first 8 of id>.wav" / ".log" in it, the time in
  // ISO 8601 UTC with every ":" as "-" (2025-01-31T09-15-02Z-1A2B3C4D.wav). startSeconds: the service
  // clock's reading, which later lines count from.
  SessionCapture(const std::filesystem::path& dir, std::string_view sessionID,
                 std::chrono::system_clock::time_point wallTime, double startSeconds);
  SessionCapture(const SessionCapture&) = delete;
  SessionCapture& operator=(const SessionCapture&) = delete;
  ~SessionCapture();

  // The base name of the two files.
  static std::string baseName(std::string_view sessionID, std::chrono::system_clock::time_point wallTime);
  // A sample as 16 bits: below 1 clamped to at least −1 and scaled by 32767, anything else (1 or more,
  // not a number) 32767; truncated toward zero.
  static int16_t sample16(float value);

  struct Line {
    double feedSeconds = 0;
    int64_t tokens = 0, holds = 0, forced = 0;
    std::string delta;  // the text the append added
  };
  // Appends the samples and one log line made at `nowSeconds`; rewrites the WAV header.
  void append(std::span<const float> samples, double nowSeconds, const Line& line);

  bool wavOpen() const { return wav_ >= 0; }
  bool logOpen() const { return log_ >= 0; }
  int64_t samples() const { return samples_; }
  const std::filesystem::path& wavPath() const { return wavPath_; }
  const std::filesystem::path& logPath() const { return logPath_; }

 private:
  void writeHeader();

  int wav_ = -1, log_ = -1;
  double start_ = 0;
  int64_t samples_ = 0;
  std::filesystem::path wavPath_, logPath_;
};

}  // namespace tamsel::engine
