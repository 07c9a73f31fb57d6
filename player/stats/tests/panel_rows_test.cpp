// The panel's row builders over fixed samples. Each list is read back as one line per row ("label:
// value unit" and its flags), and the expected lines are the worked rows written out by hand.
#include <algorithm>

#include <gtest/gtest.h>

#include "player/stats/panel_rows.h"
#include "player/stats/stats_text.h"

namespace tamsel::player {
namespace {

using Rows = StatsPanelRows::Rows;
using Second = HTTPByteSource::Second;

std::string describe(const StatsRow& row) {
  if (const auto* m = std::get_if<StatsRow::Metric>(&row.row))
    return m->label + ": " + m->value.value_or("—") + (m->unit.empty() ? "" : " " + m->unit) + (m->gap ? " (gap)" : "") +
           (m->sub ? " (sub)" : "");
  if (const auto* t = std::get_if<StatsRow::Text>(&row.row))
    return t->label + ": " + t->value + (t->gap ? " (gap)" : "") + (t->live ? " (live)" : "");
  if (const auto* f = std::get_if<StatsRow::Fact>(&row.row)) return f->label + ": " + f->value + (f->live ? " (live)" : "");
  return "server card";
}

std::vector<std::string> describe(const Rows& rows) {
  std::vector<std::string> lines;
  for (const auto& row : rows) lines.push_back(describe(row));
  return lines;
}

const StatsRow::Metric& metricAt(const Rows& rows, std::size_t i) { return std::get<StatsRow::Metric>(rows.at(i).row); }

SystemProbe::Identity laptopIdentity() {
  SystemProbe::Identity i;
  i.appName = "Tamsel";
  i.appVersion = "1.4";
  i.appBuild = "812";
  i.os = "Debian GNU/Linux 12 (bookworm) · 6.1.0";
  i.model = "Framework Laptop";
  i.chip = "AMD Ryzen 7 7840U";
  i.memoryBytes = 17179869184;
  i.ffmpeg = "5.1.6";
  i.ffmpegLicense = "LGPL version 2.1 or later";
  return i;
}

StatsSample bare() { return StatsSample(StatsSample::Clock::time_point{}, "nominal", false, laptopIdentity()); }

engine::TamselStats tamselStats() {
  engine::TamselStats t;
  t.app.version = "2.0";
  t.app.build = "77";
  t.mlxVersion = "core 0.21";
  t.memory = {700'000'000, 550'000'000, 900'000'000, 1'000'000'000, 2'345'600'000};
  t.thermalState = "fair";
  t.gate = {true, 1, 0, 3.25};
  t.registryURL = "https://models.example/registry.json";
  return t;
}

ServerWatch::State server(std::vector<std::optional<double>> pings) {
  ServerWatch::State s;
  s.server = "http://attic:8096";
  s.pings = std::move(pings);
  return s;
}

TEST(PanelRows, MbpsAndPingSeries) {
  const std::vector<std::pair<double, std::string>> rates{{1'500'000, "12"}, {400'000, "3.2"}, {1'250'000, "10"},
                                                          {1'249'000, "10.0"}, {0, "0.0"}};
  for (const auto& [rate, shown] : rates) EXPECT_EQ(StatsPanelRows::mbps(rate), shown) << rate;

  auto series = StatsPanelRows::pingSeries(server({10, 12}));
  ASSERT_EQ(series.size(), 60u);
  EXPECT_EQ(std::count(series.begin(), series.end(), std::nullopt), 56);
  EXPECT_EQ(std::vector(series.end() - 4, series.end()), (std::vector<std::optional<double>>{10, 10, 12, 12}));

  std::vector<std::optional<double>> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(i);
  series = StatsPanelRows::pingSeries(server(forty));
  ASSERT_EQ(series.size(), 60u);
  EXPECT_EQ(series.front(), 10);  // the last 30 pings, each twice
  EXPECT_EQ(series.back(), 39);

  series = StatsPanelRows::pingSeries(server({std::nullopt, 5}));  // a failed ping stays a gap
  EXPECT_EQ(series[56], std::nullopt);
  EXPECT_EQ(series[59], 5);
}

TEST(PanelRows, CompactRows) {
  StatsSample s = bare();
  StatsHistory history;
  // Nothing known: read ahead and CPU without values, the speech engine as a gap row.
  EXPECT_EQ(describe(StatsPanelRows::compactRows(s, history)),
            (std::vector<std::string>{"Read ahead: — s", "Tamsel: — (gap)", "Player CPU: — %"}));

  s.playhead = 100;
  s.throughput = {Second{1, {{ByteReader::playback, 1'000'000}}}, Second{2, {{ByteReader::captions, 1'000'000}}}};
  s.engine = EngineSnapshot{};
  s.engine->playhead = 100;
  s.engine->demux.readThrough = 95;  // behind the engine's playhead: 0.0
  s.captionsOn = true;
  s.readyThrough = 130;
  s.lookAhead = 60;
  s.server = server({10, 12});
  s.tamsel = tamselStats();
  s.cpuPercent = 37.4;
  history.tamselModel = {1e9, std::nullopt, 2e9};
  const auto rows = StatsPanelRows::compactRows(s, history);
  EXPECT_EQ(describe(rows), (std::vector<std::string>{"Network: 3.2 Mb/s", "Read ahead: 0.0 s", "Captions ahead: +30 s",
                                                      "Server ping: 12.0 ms", "Tamsel model: 1.25 GB", "Player CPU: 37 %"}));
  EXPECT_EQ(std::get<Gutter::Stack>(metricAt(rows, 0).gutter.shape).seconds, s.throughput);
  const auto& ahead = std::get<Gutter::Line>(metricAt(rows, 2).gutter.shape);
  EXPECT_DOUBLE_EQ(ahead.max, 84);
  EXPECT_EQ(ahead.target, 60);
  EXPECT_DOUBLE_EQ(std::get<Gutter::Line>(metricAt(rows, 3).gutter.shape).max, 30);
  EXPECT_DOUBLE_EQ(std::get<Gutter::Line>(metricAt(rows, 4).gutter.shape).max, 2e9 * 1.15);
  EXPECT_EQ(metricAt(rows, 5).source, "getrusage, every thread");

  s.readyThrough = 97;  // behind the playhead
  s.lookAhead.reset();
  s.server = server({10, 12, 45});
  s.tamsel.reset();
  s.tamselError = "Tamsel is not running";
  const auto behind = StatsPanelRows::compactRows(s, StatsHistory{});
  EXPECT_EQ(describe(behind[2]), "Captions ahead: -3 s");
  EXPECT_DOUBLE_EQ(std::get<Gutter::Line>(metricAt(behind, 2).gutter.shape).max, 420);
  EXPECT_DOUBLE_EQ(std::get<Gutter::Line>(metricAt(behind, 3).gutter.shape).max, 45);
  EXPECT_EQ(describe(behind[4]), "Tamsel: Tamsel is not running (gap)");
}

StreamInfo detailedStream(int index, StreamInfo::Kind kind, std::string codec) {
  StreamInfo info;
  info.index = index;
  info.kind = kind;
  info.codec = std::move(codec);
  if (kind == StreamInfo::Kind::audio) info.channels = 2, info.sampleRate = 48000;
  if (kind == StreamInfo::Kind::video) info.width = 1920, info.height = 1080, info.details.frameRate = 24000.0 / 1001;
  return info;
}

TEST(PanelRows, MediaRowsAndChapterAside) {
  StatsSample s = bare();
  EXPECT_TRUE(StatsPanelRows::mediaRows(s).empty());
  EXPECT_EQ(StatsPanelRows::chapterAside(s), std::nullopt);

  s.title = "Night Train";
  s.formatName = "matroska,webm";
  s.fileBytes = 2'500'000'000;
  s.duration = 3725;
  s.containerBitRate = 8'000'000;
  s.streams = {detailedStream(0, StreamInfo::Kind::video, "h264"), detailedStream(1, StreamInfo::Kind::audio, "aac"),
               detailedStream(2, StreamInfo::Kind::audio, "ac3"), detailedStream(3, StreamInfo::Kind::subtitle, "subrip"),
               detailedStream(4, StreamInfo::Kind::other, "ttf")};
  s.videoStream = 0;
  s.audioStream = 2;
  for (int i = 0; i < 10; ++i) s.chapters.push_back(Chapter{i * 125.0, i == 2 ? std::nullopt : std::optional<std::string>("Part")});
  s.chapterIndex = 2;  // starts at 4:10
  s.playhead = 292;    // 4:52
  EXPECT_EQ(describe(StatsPanelRows::mediaRows(s)),
            (std::vector<std::string>{
                "Title: Night Train", "Container: matroska · 2.50 GB · 1:02:05 · 8.00 Mb/s",
                "Video #0 ▸: " + StatsText::streamLine(s.streams[0]) + " (live)", "Audio #1: " + StatsText::streamLine(s.streams[1]),
                "Audio #2 ▸: " + StatsText::streamLine(s.streams[2]) + " (live)", "Subtitles: 1 stream in the file",
                "Chapter: 3 of 10 · untitled · from 4:10"}));
  EXPECT_EQ(StatsPanelRows::chapterAside(s), "Chapter 3 · 0:42 in");

  s.streams.push_back(detailedStream(5, StreamInfo::Kind::subtitle, "ass"));
  s.streams.push_back(detailedStream(6, StreamInfo::Kind::subtitle, "ass"));
  s.chapterIndex = 3;
  s.playhead = 300;  // before the chapter's start: 0:00 in
  const auto rows = describe(StatsPanelRows::mediaRows(s));
  EXPECT_EQ(rows[rows.size() - 2], "Subtitles: 3 streams in the file");
  EXPECT_EQ(rows.back(), "Chapter: 4 of 10 · Part · from 6:15");
  EXPECT_EQ(StatsPanelRows::chapterAside(s), "Part · 0:00 in");
  s.chapterIndex = 10;  // out of range: no chapter
  EXPECT_NE(describe(StatsPanelRows::mediaRows(s)).back().substr(0, 7), "Chapter");
  EXPECT_EQ(StatsPanelRows::chapterAside(s), std::nullopt);
}

TEST(PanelRows, PathRows) {
  StatsSample s = bare();
  const std::vector<std::string> always{"A/V: one synchronizer on the audio device clock",
                                        "Dropped frames: no counter on this renderer (gap)"};
  EXPECT_EQ(describe(StatsPanelRows::pathRows(s, StatsHistory{})), always);

  s.delivery = "direct play (static file)";
  s.location = "/Videos/abc/stream?static=true";
  EngineSnapshot e;
  e.playhead = 75.4;
  e.demux.readThrough = 80.4;
  e.maxQueueBytes = 64 << 20;
  e.video = EngineSnapshot::Stream{{12, 2 << 20, 64}, {EngineSnapshot::Feed::Activity::decoding, 100, 2}};
  e.audio = EngineSnapshot::Stream{{30, 512 << 10, 128}, {EngineSnapshot::Feed::Activity::packets, 200, 0}};
  e.clock.rate = 1;
  e.clock.audioUntil = 75.9;
  s.engine = e;
  s.playhead = 70;  // the path rows measure against the engine's own playhead
  s.displayRefresh = 60;
  s.streams = {detailedStream(0, StreamInfo::Kind::video, "h264")};
  s.videoStream = 0;
  s.audioOutput = SystemProbe::AudioOutput{"Built-in Audio", 48000, 0.0113};
  const auto rows = StatsPanelRows::pathRows(s, StatsHistory{});
  EXPECT_EQ(describe(rows),
            (std::vector<std::string>{"Delivery: direct play (static file)", "Location: /Videos/abc/stream?static=true",
                                      "Queued bytes: 2.5 MiB", "Read ahead: 5.0 s", "Video enqueued: 100", "Audio enqueued: 200",
                                      "Clock: running · rate 1.00 · audio queued to +0.5 s", always[0],
                                      "Display: 60 Hz · 23.976 fps on it", "Audio out: Built-in Audio · 48000 Hz · 11 ms latency",
                                      always[1]}));
  const auto& gauge = std::get<Gutter::Gauge>(metricAt(rows, 2).gutter.shape);
  EXPECT_DOUBLE_EQ(gauge.value, (2 << 20) + (512 << 10));
  EXPECT_DOUBLE_EQ(gauge.cap, 64 << 20);
  EXPECT_EQ(std::get<Gutter::Note>(metricAt(rows, 4).gutter.shape).text, "2 hidden");
  EXPECT_EQ(metricAt(rows, 3).source, "EngineSnapshot.readAhead");

  s.engine->video.reset();
  s.engine->clock.prerolling = true;
  s.engine->clock.audioUntil = 75.0;  // short of the playhead
  s.displayRefresh = 144;
  s.videoStream.reset();
  const auto fewer = describe(StatsPanelRows::pathRows(s, StatsHistory{}));
  EXPECT_EQ(fewer[4], "Audio enqueued: 200");
  EXPECT_EQ(fewer[5], "Clock: preroll · rate 1.00 · audio queued to -0.4 s");
  EXPECT_EQ(fewer[7], "Display: 144 Hz");
}

TEST(PanelRows, NetworkRowsAndAside) {
  StatsSample s = bare();
  EXPECT_TRUE(StatsPanelRows::networkRows(s).empty());
  EXPECT_EQ(StatsPanelRows::networkAside(s), std::nullopt);

  // Only thumbnails traffic: the all-readers row and one dimmed thumbnails row.
  s.throughput = {Second{1, {{ByteReader::thumbnails, 250'000}, {ByteReader::captions, 0}}}, Second{2, {}},
                  Second{3, {{ByteReader::thumbnails, 500'000}}}};
  auto rows = StatsPanelRows::networkRows(s);
  EXPECT_EQ(describe(rows), (std::vector<std::string>{"All readers: 1.2 Mb/s", "thumbnails: 2.0 Mb/s (sub)"}));
  const auto& bars = std::get<Gutter::Bars>(metricAt(rows, 1).gutter.shape);
  EXPECT_EQ(bars.values, (std::vector<double>{250'000, 0, 500'000}));
  EXPECT_DOUBLE_EQ(bars.max, 500'000);
  EXPECT_TRUE(bars.dim);
  EXPECT_EQ(metricAt(rows, 1).source, "reader tag: thumbnails");
  EXPECT_EQ(StatsPanelRows::networkAside(s), "2.0 Mb/s avg");

  s.throughput = {Second{1, {{ByteReader::playback, 3'000'000}, {ByteReader::probe, 1'000'000}}}};
  s.http = HTTPByteSource::Stats{};
  s.http->total.requests = 3;
  s.http->total.hits = 0;
  s.http->total.misses = 4;
  s.http->total.waitSeconds = 0.25;
  s.connection = HTTPByteSource::Connection{"http/1.1", "192.168.1.20", 8096, std::nullopt, true, 0.042};
  s.server = server({12.5});
  rows = StatsPanelRows::networkRows(s);
  // No bytes fetched yet: no "fetched twice".
  EXPECT_EQ(describe(rows),
            (std::vector<std::string>{"All readers: 6.4 Mb/s", "playback: 24 Mb/s (sub)", "probe: 8.0 Mb/s (sub)", "Fetched: 0 MiB",
                                      "Cache hits: 0.0 %", "Waited: 0.2 s", "Connection: http/1.1 · reused · TTFB 42 ms",
                                      "Server ping: 12.5 ms", "server card"}));
  EXPECT_FALSE(std::get<Gutter::Bars>(metricAt(rows, 1).gutter.shape).dim);
  EXPECT_DOUBLE_EQ(std::get<Gutter::Bars>(metricAt(rows, 2).gutter.shape).max, 4'000'000);
  EXPECT_EQ(std::get<Gutter::Note>(metricAt(rows, 3).gutter.shape).text, "3 GETs");
  EXPECT_EQ(std::get<Gutter::Note>(metricAt(rows, 4).gutter.shape).text, "4 misses");
  EXPECT_EQ(StatsPanelRows::networkAside(s), "32 Mb/s avg");

  s.http->total.fetchedBytes = 10 << 20;
  s.http->total.refetchedBytes = 1 << 20;
  s.http->total.hits = 5;
  s.http->total.misses = 3;
  rows = StatsPanelRows::networkRows(s);
  EXPECT_EQ(describe(rows[3]), "Fetched: 10 MiB");
  EXPECT_EQ(describe(rows[4]), "fetched twice: 10 % (sub)");
  EXPECT_EQ(describe(rows[5]), "Cache hits: 62.5 %");
}

CaptionWindowRecord languageWindow(std::int64_t from, std::int64_t to, std::vector<std::optional<std::string>> languages,
                           std::optional<std::string> wordTiming = std::nullopt) {
  CaptionWindowRecord w;
  w.fromSample = from;
  w.toSample = to;
  w.totalSeconds = 4.0;
  w.languages = std::move(languages);
  if (wordTiming) w.report = engine::CaptionWindowReport{}, w.report->wordTiming = *wordTiming;
  return w;
}

TEST(PanelRows, CaptionRowsAndAside) {
  StatsSample s = bare();
  EXPECT_EQ(StatsPanelRows::captionsAside(s), "off");
  EXPECT_EQ(describe(StatsPanelRows::captionTopRows(s, StatsHistory{})), std::vector<std::string>{"Captions: off"});
  s.windows = {languageWindow(0, 16000, {"en"}, "aligner")};
  EXPECT_TRUE(StatsPanelRows::captionBottomRows(s).empty());

  s.captionsOn = true;
  s.playhead = 20;
  EXPECT_EQ(describe(StatsPanelRows::captionTopRows(s, StatsHistory{})),
            (std::vector<std::string>{"Made by: starting (live)", "Ready ahead: — s"}));
  s.captionNote = "waiting for Tamsel";
  EXPECT_EQ(describe(StatsPanelRows::captionTopRows(s, StatsHistory{})[0]), "Made by: waiting for Tamsel (live)");
  s.captionSource = "Tamsel on this machine";
  s.readyThrough = 62.4;
  EXPECT_EQ(describe(StatsPanelRows::captionTopRows(s, StatsHistory{})),
            (std::vector<std::string>{"Made by: Tamsel on this machine (live)", "Ready ahead: +42 s"}));

  s.windows = {languageWindow(0, 160'000, {"en", "en"}, "aligner"), languageWindow(160'000, 320'000, {"en", "de"}),
               languageWindow(320'000, 480'000, {std::nullopt})};
  s.lookAhead = 60;
  s.windowLength = 15;
  EXPECT_EQ(StatsPanelRows::captionsAside(s), "+42 s ready");
  EXPECT_EQ(describe(StatsPanelRows::captionBottomRows(s)),
            (std::vector<std::string>{"Language: en 60% · de 20% · none 20%", "Word times: aligner (live)",
                                      "Look-ahead: 60 s target · 15 s windows"}));

  s.windows.back().totalSeconds.reset();  // the newest still runs
  s.windows.back().fromSample = 160'000;
  EXPECT_EQ(StatsPanelRows::captionsAside(s), "captioning 10–30");
  s.windows.front().report.reset();
  s.windowLength.reset();
  s.windows.back().languages.clear();
  EXPECT_EQ(describe(StatsPanelRows::captionBottomRows(s)), std::vector<std::string>{"Language: en 75% · de 25%"});
  s.windows.clear();
  s.readyThrough.reset();
  EXPECT_EQ(StatsPanelRows::captionsAside(s), std::nullopt);
  EXPECT_TRUE(StatsPanelRows::captionBottomRows(s).empty());
}

TEST(PanelRows, LanguageSharesKeepFirstAppearanceAmongEqualCounts) {
  const std::vector<std::pair<std::vector<CaptionWindowRecord>, std::optional<std::string>>> cases{
      {{}, std::nullopt},
      {{languageWindow(0, 1, {})}, std::nullopt},
      {{languageWindow(0, 1, {"de", "en"}), languageWindow(1, 2, {"en", "de"})}, "de 50% · en 50%"},
      {{languageWindow(0, 1, {std::nullopt, "fr"}), languageWindow(1, 2, {"en", "en"})}, "en 50% · none 25% · fr 25%"},
      // A third each: 33.33… rounds to 33; an eighth is 12.5 and rounds away from zero to 13.
      {{languageWindow(0, 1, {"a", "b", "c"})}, "a 33% · b 33% · c 33%"},
      {{languageWindow(0, 1, {"a", "a", "a", "a", "a", "a", "a", "b"})}, "a 88% · b 13%"},
  };
  for (const auto& [windows, shares] : cases) EXPECT_EQ(StatsPanelRows::languageShares(windows), shares);
}

TEST(PanelRows, MemoryRows) {
  StatsSample s = bare();
  const auto always = describe(StatsPanelRows::memoryRows(s, StatsHistory{}));
  EXPECT_EQ(always, (std::vector<std::string>{"Player CPU: — %", "Thermal: nominal", "Low Power: off",
                                              "GPU: not readable from here (gap)"}));

  s.footprint = 412'600'000;
  s.http = HTTPByteSource::Stats{};
  s.http->cachedBlocks = 9;
  s.http->maxBlocks = 0;
  EngineSnapshot e;
  e.maxQueueBytes = 64 << 20;
  e.audio = EngineSnapshot::Stream{{30, 3 << 19, 128}, {}};
  s.engine = e;
  s.cpuPercent = 112.5;
  s.tamsel = tamselStats();
  s.lowPowerMode.reset();
  StatsHistory history;
  history.footprint = {std::nullopt, 400e6, 410e6};
  const auto rows = StatsPanelRows::memoryRows(s, history);
  EXPECT_EQ(describe(rows),
            (std::vector<std::string>{"Player: 413 MB", "HTTP cache: 9 MiB (sub)", "packet queues: 1.5 MiB (sub)",
                                      "Player CPU: 112 %", "Tamsel: 2346 MB", "MLX active: 700 MB (sub)", "MLX cache: 550 MB (sub)",
                                      "Model gate: busy · dictation 1 · captions waited 3.2 s", "Thermal: nominal · Tamsel fair",
                                      "Low Power: unknown", "GPU: not readable from here (gap)"}));
  EXPECT_DOUBLE_EQ(std::get<Gutter::Line>(metricAt(rows, 0).gutter.shape).max, 410e6 * 1.3);
  EXPECT_DOUBLE_EQ(std::get<Gutter::Gauge>(metricAt(rows, 1).gutter.shape).cap, 1);  // no budget: cap 1
  EXPECT_DOUBLE_EQ(std::get<Gutter::Line>(metricAt(rows, 4).gutter.shape).max, 1.3);  // no history
  EXPECT_EQ(std::get<Gutter::Note>(metricAt(rows, 5).gutter.shape).text, "peak 900");
  EXPECT_DOUBLE_EQ(std::get<Gutter::Gauge>(metricAt(rows, 6).gutter.shape).cap, 1e9);
  EXPECT_EQ(metricAt(rows, 3).source, "getrusage");
}

TEST(PanelRows, ModelRows) {
  StatsSample s = bare();
  EXPECT_EQ(describe(StatsPanelRows::modelRows(s)), std::vector<std::string>{"Model: — (gap)"});
  s.tamselError = "not connected";
  EXPECT_EQ(describe(StatsPanelRows::modelRows(s)), std::vector<std::string>{"Model: not connected (gap)"});

  s.tamsel = tamselStats();
  s.tamsel->timingHead = true;
  EXPECT_EQ(describe(StatsPanelRows::modelRows(s)),
            (std::vector<std::string>{"Speech model: not loaded", "Heads: draft off · timing on",
                                      "Registry: https://models.example/registry.json"}));

  s.tamsel->registryURL.reset();
  s.tamsel->pack = engine::TamselStats::Pack{};
  s.tamsel->pack->name = "Qwen3 ASR 0.6B";
  s.tamsel->pack->decoderQuant = "q4";
  EXPECT_EQ(describe(StatsPanelRows::modelRows(s)),
            (std::vector<std::string>{"Speech model: checkpoint · Qwen3 ASR 0.6B (live)", "Weights: decoder q4 · encoder bf16",
                                      "Heads: draft off · timing on"}));
  auto& pack = *s.tamsel->pack;
  pack.id = "qwen3-asr-0.6b";
  pack.name.reset();
  pack.encoderQuant = "q8";
  pack.base = "Qwen3-ASR-0.6B";
  pack.status = "stable";
  pack.sizeMB = 612;
  EXPECT_EQ(describe(StatsPanelRows::modelRows(s))[0], "Speech model: qwen3-asr-0.6b (live)");
  EXPECT_EQ(describe(StatsPanelRows::modelRows(s))[1], "Weights: decoder q4 · encoder q8 · Qwen3-ASR-0.6B · stable · 612 MB");
}

TEST(PanelRows, VersionRows) {
  StatsSample s = bare();
  EXPECT_EQ(describe(StatsPanelRows::versionRows(s)),
            (std::vector<std::string>{"Tamsel: 1.4 (812)", "FFmpeg: 5.1.6 · LGPL version 2.1 or later",
                                      "Machine: Framework Laptop · AMD Ryzen 7 7840U · 16 GB · Debian GNU/Linux 12 (bookworm) · 6.1.0"}));

  s.identity.appName.reset();
  s.identity.appVersion.reset();  // a build without a version shows nothing
  s.identity.model.reset();
  s.tamsel = tamselStats();
  s.server = server({});
  s.server->info = JellyfinServerInfo{};
  s.server->info->serverName = "Attic";
  s.server->info->version = "10.9.11";
  s.userName = "ada";
  EXPECT_EQ(describe(StatsPanelRows::versionRows(s)),
            (std::vector<std::string>{"This app: ", "Tamsel: 2.0 (77) · MLX core 0.21",
                                      "FFmpeg: 5.1.6 · LGPL version 2.1 or later",
                                      "Machine: AMD Ryzen 7 7840U · 16 GB · Debian GNU/Linux 12 (bookworm) · 6.1.0",
                                      "Media server: Attic · 10.9.11", "Signed in: ada"}));
  s.server->info.reset();  // no server facts: no row
  EXPECT_EQ(describe(StatsPanelRows::versionRows(s)).size(), 5u);
}

TEST(PanelRows, SameRowsDrawTheSame) {
  StatsSample s = bare();
  s.server = server({10, 12});
  s.throughput = {Second{1, {{ByteReader::playback, 1'000'000}}}};
  StatsHistory history;
  history.cpu = {10, 20};
  const auto rows = StatsPanelRows::compactRows(s, history);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], StatsPanelRows::compactRows(s, history)[i]);
  EXPECT_NE(rows[0], rows[1]);  // another row

  history.cpu.push_back(30);  // only the CPU row's gutter moved
  const auto later = StatsPanelRows::compactRows(s, history);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_EQ(rows[i], later[i]) << i;
  EXPECT_NE(rows.back(), later.back());
  EXPECT_NE((Gutter{Gutter::Gauge{1, 2}}), (Gutter{Gutter::Gauge{1, 3}}));
  EXPECT_NE(Gutter{Gutter::None{}}, Gutter{Gutter::Note{""}});
  EXPECT_EQ(Gutter{Gutter::None{}}, Gutter{Gutter::None{}});

  const auto withServer = StatsPanelRows::networkRows(s);
  auto moved = s;
  moved.server->pings.push_back(14);
  EXPECT_NE(withServer.back(), StatsPanelRows::networkRows(moved).back());  // the card
}

}  // namespace
}  // namespace tamsel::player
