#pragma once
// One statistics snapshot of the player, its engine, the byte source, the media server, the captions,
// the speech engine and the machine (StatsSample), and the six one-minute series the overlay graphs
// (StatsHistory). Plain values: the sampler makes and mutates them on the main actor; copies may be
// read on any thread (the text report).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/captions/tamsel_stats.h"
#include "player/captions/caption_window_ledger.h"
#include "player/client/server_watch.h"
#include "player/media/stream_info.h"
#include "player/playback/engine_records.h"
#include "player/playback/http_byte_source.h"
#include "player/stats/system_probe.h"

namespace tamsel::player {

struct StatsSample {
  using Clock = std::chrono::system_clock;

  // Now, with the machine's thermal state, low-power mode and the process's identity.
  StatsSample();
  // A sample of a given moment and machine state (tests and the report's fixed samples).
  StatsSample(Clock::time_point at, std::string thermal, std::optional<bool> lowPowerMode, SystemProbe::Identity identity);

  Clock::time_point at;
  std::string title{};
  double playhead = 0;  // seconds of media time
  std::optional<double> duration{};
  float rate = 0;  // the render clock's: 0 while paused
  std::string state{};
  std::optional<std::string> formatName{};
  std::optional<std::string> formatLongName{};
  std::optional<std::int64_t> containerBitRate{};  // bits per second
  std::optional<std::int64_t> fileBytes{};
  std::vector<StreamInfo> streams{};
  std::optional<int> videoStream{};
  std::optional<int> audioStream{};
  std::optional<std::string> videoPath{};
  std::vector<Chapter> chapters{};
  std::optional<std::int64_t> chapterIndex{};
  std::optional<EngineSnapshot> engine{};
  // "direct play (static file)", "HTTP stream", "local file", "stream", or empty without an engine.
  std::string delivery{};
  // A ranged-HTTP source's path and query without access-token items, else the source's name.
  std::string location{};
  std::optional<HTTPByteSource::Stats> http{};
  std::vector<HTTPByteSource::Second> throughput{};  // the last 60 seconds, oldest first
  std::optional<HTTPByteSource::Connection> connection{};
  std::optional<ServerWatch::State> server{};
  std::optional<std::string> userName{};
  bool captionsOn = false;
  std::optional<std::string> captionSource{};
  std::optional<std::string> captionNote{};
  std::optional<double> lookAhead{};
  std::optional<double> windowLength{};
  std::optional<double> readyThrough{};  // media seconds: end of the captioned range at the playhead
  std::vector<CaptionWindowRecord> windows{};
  std::optional<std::string> spokenLanguage{};
  std::optional<std::string> captionStatus{};
  std::optional<std::uint64_t> footprint{};  // bytes
  std::optional<double> cpuPercent{};        // above 100 with more than one busy core
  std::string thermal;                       // "nominal", "fair", "serious", "critical", "unknown"
  std::optional<bool> lowPowerMode;          // none: power-profiles-daemon did not answer
  std::optional<SystemProbe::AudioOutput> audioOutput{};
  std::optional<int> displayRefresh{};  // frames per second of the fastest screen
  SystemProbe::Identity identity;
  std::optional<engine::TamselStats> tamsel{};
  std::optional<std::string> tamselError{};  // why `tamsel` is absent

  // How far the demuxer has read beyond the snapshot's playhead, never negative.
  std::optional<double> readAhead() const;
  // How far captions are ready beyond the sample's playhead; negative when behind it.
  std::optional<double> captionsAhead() const;
};

// Six series of at most `length` values, oldest first, all of one length: index i of each belongs to
// the same push.
struct StatsHistory {
  static constexpr std::size_t length = 60;
  using Series = std::vector<std::optional<double>>;

  Series readAhead{};        // seconds
  Series captionsAhead{};    // seconds
  Series footprint{};        // bytes
  Series cpu{};              // percent
  Series tamselModel{};      // bytes: the speech engine's active plus cache memory
  Series tamselFootprint{};  // bytes

  // Appends one value to each series (absent ones too) and drops the oldest beyond `length`.
  void push(const StatsSample& sample);
};

}  // namespace tamsel::player
