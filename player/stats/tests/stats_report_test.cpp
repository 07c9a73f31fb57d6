#include <sstream>

#include <gtest/gtest.h>

#include "player/stats/stats_text.h"

namespace tamsel::player {
namespace {
using namespace std::chrono;

// The reports of two fixed samples, written from the report's rules (labels padded to 16).

const std::vector<std::string> expectedRich{
      "Tamsel Player stats 2026-12-15T00:11:56Z",
      "Playing          Night Train",
      "State            playing · 1:15 / 1:02:05 · rate 1.00",
      "Identity         direct play (static file) · h264 · 1920×1080 · 25 · sample buffer · aac 2 ch eng",
      "",
      "[Media]",
      "Container        matroska · 2.50 GB · 8.00 Mb/s",
      "#0 video ▸       h264 · 1920×1080 · 25 fps",
      "#1 audio ▸       aac · 2 ch · 48000 Hz · eng default",
      "#2 subtitle      subrip · eng",
      "Chapter          2 of 2 · untitled · from 1:00",
      "",
      "[Playback path]",
      "Delivery         direct play (static file)",
      "Location         /Videos/abc/stream?static=true&MediaSourceId=abc",
      "Video path       sample buffer",
      "Demux            gen 3 · reading",
      "Read ahead       5.0 s (to 80.4)",
      "Video queue      12/64 packets · 2048 KiB",
      "Video feed       h264 → sample buffer · decoding · 100 enqueued (2 hidden) · last 75.440",
      "Audio queue      30/128 packets · 512 KiB",
      "Audio feed       aac → renderer · waits for packets · 200 enqueued (0 hidden) · last —",
      "Queued bytes     2.5 / 64 MiB",
      "Clock            running · rate 1.00 · video ready true · audio until 75.90 (+0.50 s)",
      "Display          60 Hz · 25.000 fps on it",
      "Audio out        Built-in Audio · 48000 Hz · 11 ms device latency",
      "",
      "[Network]",
      "Fetched          10.0 MiB in 10 requests · 9 distinct 1 MiB blocks",
      "Fetched twice    1.0 MiB (10.0% of bytes, 1 blocks)",
      "Cache            5 hits / 3 misses · 0.25 s waited · 9/64 blocks held · 1 in flight",
      "  playback       8.0 MiB fetched (1.0 MiB again) · 4 hits / 2 misses · 0.20 s waited",
      "  captions       2.0 MiB fetched (0.0 MiB again) · 1 hits / 1 misses · 0.05 s waited",
      "Last 10 s        8.7 Mb/s · playback 8.0 Mb/s · captions 0.7 Mb/s",
      "Connection       http/1.1 · TLSv1.3 · reused · TTFB 42 ms · last block 100 Mb/s",
      "Server ping      20.0 ms · p50 12.0 · max 20.0 over 3",
      "Server           Attic · Jellyfin Server · 10.9.11 · Linux",
      "Address          192.168.1.20:8096 · http/1.1",
      "Country          local network",
      "Signed in as     ada",
      "",
      "[Captions]",
      "Captions         Tamsel on this machine",
      "Look-ahead       60 s target · 30 s windows",
      "Ready ahead      +20.0 s (to 95.4)",
      "Language         English",
      "Session          captioning from 60.0 s",
      "  window         60.0–90.0 s · done · first 800 ms · total 4.50 s · 3 seg · gate 0.10 s · enc 0.50 · prefill 0.20 · decode 3.10 s · 4 batches · aligned · audio 30.0 s · pack tamsel-small · en 2, none 1",
      "  window         90.0–120.0 s · running · first — · 2.5 s… · 0 seg",
      "",
      "[Library cache]",
      "Requests         4 hits · 2 misses · 1 revalidated · 0 changed",
      "Held             6 in memory · 3.0 MiB on disk",
      "",
      "[Memory · CPU]",
      "Player           524 MB · CPU 12%",
      "  HTTP cache     9 of 64 MiB",
      "  packets        2.5 MiB",
      "Thermal          nominal · Tamsel fair",
      "Low Power        off",
      "Tamsel           3000 MB",
      "  MLX            active 1000 MB · cache 500 MB / 1000 MB · peak 2000 MB",
      "  Gate           idle · dictation sessions 0 · waiting 0 · caption batches waited 12.3 s in total",
      "",
      "[Model]",
      "Speech model     tamsel-small · decoder q4 · encoder bf16",
      "Heads            draft on · timing off",
      "Registry         https://models.example/registry",
      "",
      "[Versions]",
      "Tamsel Player Li 1.2 (34)",
      "Tamsel           0.9 (120) · MLX core 0.21",
      "FFmpeg           5.1.6 · avformat 59.27.100 · avcodec 59.37.100 · LGPL version 2.1 or later",
      "Machine          ACME Box · Test CPU · 16 GB · Debian 12",
      "Media server     Attic · Jellyfin Server · 10.9.11 · Linux · id 01234567…",
};
const std::vector<std::string> expectedDefault{
      "Tamsel Player stats 2026-12-15T00:11:56Z",
      "Playing          —",
      "State             · 0:00 / — · rate 0.00",
      "",
      "[Media]",
      "Container        —",
      "Chapter          none",
      "",
      "[Playback path]",
      "Delivery         —",
      "Location         —",
      "Video path       —",
      "Display          —",
      "Audio out        —",
      "",
      "[Network]",
      "",
      "[Captions]",
      "Captions         off",
      "Look-ahead       —",
      "Ready ahead      —",
      "Language         —",
      "Session          —",
      "",
      "[Library cache]",
      "Requests         0 hits · 0 misses · 0 revalidated · 0 changed",
      "Held             0 in memory · 0.0 MiB on disk",
      "",
      "[Memory · CPU]",
      "Player           ",
      "Thermal          nominal",
      "Low Power        unknown",
      "Tamsel           not connected",
      "",
      "[Model]",
      "Model            not connected",
      "",
      "[Versions]",
      "Tamsel Player Li 1.2 (34)",
      "FFmpeg           5.1.6 · avformat 59.27.100 · avcodec 59.37.100 · LGPL version 2.1 or later",
      "Machine          ACME Box · Test CPU · 16 GB · Debian 12",
};

const system_clock::time_point at = sys_days{year{2026} / 12 / 15} + minutes(11) + seconds(56);

SystemProbe::Identity hostIdentity() {
  SystemProbe::Identity i;
  i.appName = "Tamsel Player Library Host";  // longer than the label column
  i.appVersion = "1.2";
  i.appBuild = "34";
  i.os = "Debian 12";
  i.model = "ACME Box";
  i.chip = "Test CPU";
  i.memoryBytes = 16ull << 30;
  i.ffmpeg = "5.1.6";
  i.libavformat = "59.27.100";
  i.libavcodec = "59.37.100";
  i.ffmpegLicense = "LGPL version 2.1 or later";
  return i;
}

StreamInfo plainStream(int index, StreamInfo::Kind kind, std::string codec) {
  StreamInfo s;
  s.index = index;
  s.kind = kind;
  s.codec = std::move(codec);
  return s;
}

StatsSample richSample() {
  StatsSample s(at, "nominal", false, hostIdentity());
  s.title = "Night Train";
  s.state = "playing";
  s.playhead = 75.4;
  s.duration = 3725;
  s.rate = 1;
  s.formatName = "matroska,webm";
  s.fileBytes = 2'500'000'000;
  s.containerBitRate = 8'000'000;
  auto video = plainStream(0, StreamInfo::Kind::video, "h264");
  video.width = 1920;
  video.height = 1080;
  video.details.frameRate = 25;
  auto audio = plainStream(1, StreamInfo::Kind::audio, "aac");
  audio.channels = 2;
  audio.sampleRate = 48000;
  audio.language = "eng";
  audio.isDefault = true;
  auto subtitle = plainStream(2, StreamInfo::Kind::subtitle, "subrip");
  subtitle.language = "eng";
  s.streams = {video, audio, subtitle};
  s.videoStream = 0;
  s.audioStream = 1;
  s.videoPath = "sample buffer";
  s.chapters = {Chapter{0, "Opening"}, Chapter{60, std::nullopt}};
  s.chapterIndex = 1;

  EngineSnapshot e;
  e.demux.generation = 3;
  e.demux.readThrough = 80.4;
  e.video = EngineSnapshot::Stream{{12, 2 << 20, 64}, {EngineSnapshot::Feed::Activity::decoding, 100, 2, 75.44, "h264 → sample buffer"}};
  e.audio = EngineSnapshot::Stream{{30, 512 << 10, 128}, {EngineSnapshot::Feed::Activity::packets, 200, 0, std::nullopt, "aac → renderer"}};
  e.clock.rate = 1;
  e.clock.videoReady = true;
  e.clock.audioUntil = 75.9;
  e.maxQueueBytes = 64 << 20;
  e.playhead = 75.4;
  s.engine = e;

  s.delivery = "direct play (static file)";
  s.location = "/Videos/abc/stream?static=true&MediaSourceId=abc";
  HTTPByteSource::Stats http;
  http.total = {10, 10 << 20, 5, 3, 0.25, 1 << 20, 1, 0};
  http.readers[ByteReader::playback] = {8, 8 << 20, 4, 2, 0.2, 1 << 20, 1, 0};
  http.readers[ByteReader::captions] = {2, 2 << 20, 1, 1, 0.05, 0, 0, 0};
  http.readers[ByteReader::probe] = {};  // no traffic: no row
  http.cachedBlocks = 9;
  http.maxBlocks = 64;
  http.inFlight = 1;
  http.distinctBlocks = 9;
  s.http = http;
  s.throughput = {{1, {{ByteReader::playback, 1'000'000}}},
                  {2, {{ByteReader::playback, 1'000'000}, {ByteReader::captions, 250'000}}},
                  {3, {{ByteReader::playback, 1'000'000}}}};
  s.connection = HTTPByteSource::Connection{"http/1.1", "192.168.1.20", 8096, "TLSv1.3", true, 0.0423, 12'500'000};

  ServerWatch::State server;
  server.server = "http://192.168.1.20:8096";
  server.info = JellyfinServerInfo{std::nullopt, "Attic", "10.9.11", "Jellyfin Server", "Linux", "0123456789abcdef"};
  server.pings = {12, std::nullopt, 8, 20};
  server.remoteAddress = "192.168.1.20";
  server.remotePort = 8096;
  server.networkProtocol = "http/1.1";
  server.place = GeoDatabase::Place{std::nullopt, std::nullopt, true, std::nullopt};
  s.server = server;
  s.userName = "ada";

  s.captionsOn = true;
  s.captionSource = "Tamsel on this machine";
  s.lookAhead = 60;
  s.windowLength = 30;
  s.readyThrough = 95.4;
  s.spokenLanguage = "English";
  s.captionStatus = "captioning from 60.0 s";
  CaptionWindowRecord done;
  done.fromSample = 960'000;
  done.toSample = 1'440'000;
  done.started = at - seconds(30);
  done.firstSegmentSeconds = 0.8;
  done.totalSeconds = 4.5;
  done.languages = {"en", "en", std::nullopt};
  done.outcome = "done";
  done.audioSecondsSent = 30;
  engine::CaptionWindowReport report;
  report.gateWaitSeconds = 0.1;
  report.encoderSeconds = 0.5;
  report.prefillSeconds = 0.2;
  report.decodeSeconds = 3.1;
  report.batches = 4;
  report.wordTiming = "aligned";
  report.pack = "tamsel-small";
  done.report = report;
  CaptionWindowRecord running;
  running.fromSample = 1'440'000;
  running.toSample = 1'920'000;
  running.started = at - milliseconds(2500);
  s.windows = {done, running};

  s.footprint = 524'288'000;
  s.cpuPercent = 12.4;
  s.audioOutput = SystemProbe::AudioOutput{"Built-in Audio", 48000.0, 544.0 / 48000};
  s.displayRefresh = 60;

  engine::TamselStats t;
  t.app.version = "0.9";
  t.app.build = "120";
  t.pack = engine::TamselStats::Pack{};
  t.pack->id = "tamsel-small";
  t.pack->decoderQuant = "q4";
  t.draftHead = true;
  t.mlxVersion = "core 0.21";
  t.registryURL = "https://models.example/registry";
  t.memory = {1'000'000'000, 500'000'000, 2'000'000'000, 1'000'000'000, 3'000'000'000};
  t.thermalState = "fair";
  t.gate.backgroundWaitedSeconds = 12.34;
  s.tamsel = t;
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> split;
  std::size_t at = 0;
  while (true) {
    const auto end = text.find('\n', at);
    split.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return split;
    at = end + 1;
  }
}

void expectLines(const std::string& text, const std::vector<std::string>& expected) {
  const auto got = lines(text);
  for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i)
    EXPECT_EQ(i < got.size() ? got[i] : "<none>", i < expected.size() ? expected[i] : "<none>") << "line " << i;
  EXPECT_FALSE(text.ends_with('\n'));
}

TEST(StatsReport, FixedSampleLineByLine) {
  const JellyfinCache::Stats cache{4, 2, 1, 0, 6, 3 << 20};
  expectLines(StatsText::render(richSample(), cache, at), expectedRich);
}

TEST(StatsReport, DefaultSample) {
  StatsSample s(at, "nominal", std::nullopt, hostIdentity());
  s.tamselError = "not connected";
  expectLines(StatsText::render(s, {}, at), expectedDefault);
}

TEST(StatsReport, ChapterWindowsAndThroughputEdges) {
  auto s = richSample();
  s.chapterIndex = 2;  // one past the end
  s.windows.assign(10, s.windows.front());
  for (int i = 0; i < 10; ++i) s.windows[static_cast<std::size_t>(i)].fromSample = i * 16000;
  const auto text = StatsText::render(s, {}, at);
  EXPECT_NE(text.find("\nChapter          —\n"), std::string::npos);
  std::vector<std::string> windows;
  for (const auto& line : lines(text))
    if (line.starts_with("  window ")) windows.push_back(line);
  ASSERT_EQ(windows.size(), 8u);
  EXPECT_NE(windows.front().find(" 2.0–90.0 s"), std::string::npos) << windows.front();  // windows 3 to 10
  EXPECT_NE(windows.back().find(" 9.0–90.0 s"), std::string::npos) << windows.back();

  using Second = HTTPByteSource::Second;
  EXPECT_EQ(StatsText::throughputSummary({}), "0.0 Mb/s");
  EXPECT_EQ(StatsText::throughputSummary({Second{1, {{ByteReader::playback, 1'000'000}}}}), "8.0 Mb/s · playback 8.0 Mb/s");
  std::vector<Second> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(Second{i, {{ByteReader::other, i < 2 ? 9'000'000 : 1'000'000}}});
  EXPECT_EQ(StatsText::throughputSummary(twelve), "8.0 Mb/s · other 8.0 Mb/s");  // the first two are past

  ServerWatch::State server;
  server.pings = {12, std::nullopt};
  EXPECT_EQ(StatsText::pingSummary(server), std::nullopt);
  server.place = GeoDatabase::Place{"Germany", "DE", false, std::nullopt};
  EXPECT_EQ(StatsText::placeText(server), "🇩🇪 Germany (DE) · " + std::string(GeoDatabase::attribution));
  server.place = GeoDatabase::Place{std::nullopt, std::nullopt, false, "no country database"};
  EXPECT_EQ(StatsText::placeText(server), "no country database");
  server.place = GeoDatabase::Place{};
  EXPECT_EQ(StatsText::placeText(server), "unknown");
}

TEST(StatsReport, FetchedTwiceWithNothingFetched) {
  auto s = richSample();
  s.http = HTTPByteSource::Stats{};
  const auto text = StatsText::render(s, {}, at);
  EXPECT_NE(text.find("\nFetched twice    0.0 MiB (0.0% of bytes, 0 blocks)\n"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::player
