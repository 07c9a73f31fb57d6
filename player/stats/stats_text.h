#pragma once
// The statistics' texts: the formatters the overlay and the report share (so both agree character
// for character) and the plain-text report of a whole sample, which the log and the copy command use.
// Pure functions; numbers in the "C" locale.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/client/jellyfin_cache.h"
#include "player/stats/stats_sample.h"

namespace tamsel::player {

struct StatsText {
  // m:ss below an hour, else h:mm:ss, of whole seconds (truncated; negative and NaN are 0). A time
  // beyond what a clock can show (infinite, 2^63 s or more) is "—".
  static std::string clock(double seconds);
  // No decimals within 0.001 of a whole number, else three.
  static std::string fps(double rate);
  // "1920×1080", with " → 768×576" when the sample aspect widens the picture.
  static std::string dimensions(const StreamInfo& info);
  // The frame rate of the selected video stream.
  static std::optional<double> videoFPS(const StatsSample& sample);
  // The container's one name: FFmpeg's long name ("QuickTime / MOV"), else its short name, of which a
  // list of the demuxer's aliases ("mov,mp4,m4a") gives the first; none without either.
  static std::optional<std::string> containerName(const StatsSample& sample);
  // A size in decimal units at a precision a reader takes in: "512 bytes", "812 KB", "4.2 MB", "2.50 GB".
  static std::string bytes(std::int64_t count);
  // A stream's language tag as read: "Unknown" for none, empty and "und" (undetermined), else the tag.
  static std::string language(const std::optional<std::string>& tag);
  // Codec, geometry or channels, bit rate and labels of one stream, joined with " · ".
  static std::string streamLine(const StreamInfo& info);
  // Delivery, video, path and audio of what plays in one line; none when nothing is known.
  static std::optional<std::string> identityLine(const StatsSample& sample);

  // The report: a header line, then label/value rows under bracketed section titles, joined with
  // line feeds. Reads the shared response cache's statistics and the wall clock (for running caption
  // windows); the second form takes both, for fixed reports.
  static std::string render(const StatsSample& sample);
  static std::string render(const StatsSample& sample, const JellyfinCache::Stats& cache,
                            std::chrono::system_clock::time_point now);

  // Parts of the report the overlay shows too.
  static std::optional<std::string> pingSummary(const ServerWatch::State& server);
  static std::optional<std::string> placeText(const ServerWatch::State& server);
  static std::string throughputSummary(const std::vector<HTTPByteSource::Second>& seconds);
  static std::string windowText(const CaptionWindowRecord& window, std::chrono::system_clock::time_point now);
};

}  // namespace tamsel::player
