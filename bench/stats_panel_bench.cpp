// The statistics panel's redraw at the compact (/0) and the full (/1) level over a busy sample (60 s of throughput from three
// readers, four streams, a server, twelve caption windows, the speech engine's statistics): the row
// lists alone, and the whole card rebuilt as the panel does twice a second (offscreen Qt). A redraw
// should stay well under a 16 ms frame.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"
#include "player/stats/panel_rows.h"
#include "player/stats/views/stats_overlay.h"

using namespace tamsel;
using namespace tamsel::player;

namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "stats_panel_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* app = new QApplication(argc, argv);  // never destroyed: at exit Qt's own globals go first
  return *app;
}

StatsSample busySample() {
  SystemProbe::Identity identity;
  identity.appName = "Tamsel";
  identity.os = "Debian GNU/Linux 12 (bookworm)";
  identity.memoryBytes = 17179869184;
  StatsSample s(StatsSample::Clock::time_point{}, "nominal", false, identity);
  s.title = "Night Train";
  s.playhead = 724;
  s.duration = 6130;
  s.rate = 1;
  s.formatName = "matroska,webm";
  for (int i = 0; i < 4; ++i) {
    StreamInfo stream;
    stream.index = i;
    stream.kind = i == 0 ? StreamInfo::Kind::video : i < 3 ? StreamInfo::Kind::audio : StreamInfo::Kind::subtitle;
    stream.codec = i == 0 ? "hevc" : "eac3";
    stream.width = 3840, stream.height = 2160, stream.channels = 6, stream.sampleRate = 48000;
    s.streams.push_back(stream);
  }
  s.videoStream = 0;
  s.audioStream = 1;
  for (int i = 0; i < 10; ++i) s.chapters.push_back(Chapter{i * 600.0, "Chapter"});
  s.chapterIndex = 1;
  s.engine = EngineSnapshot{};
  s.engine->video = EngineSnapshot::Stream{};
  s.engine->audio = EngineSnapshot::Stream{};
  s.engine->demux.readThrough = 730;
  s.engine->maxQueueBytes = 64 << 20;
  for (int i = 0; i < 60; ++i)
    s.throughput.push_back(HTTPByteSource::Second{
        i, {{ByteReader::playback, 2'000'000 + i}, {ByteReader::captions, 40'000}, {ByteReader::thumbnails, i % 7 ? 0 : 90'000}}});
  s.http = HTTPByteSource::Stats{};
  s.http->total = {120, 200 << 20, 80, 40, 1.5, 4 << 20, 4, 0};
  s.connection = HTTPByteSource::Connection{"h2", "10.0.0.2", 8920, "TLS 1.3", true, 0.03};
  s.server = ServerWatch::State{};
  s.server->server = "https://media.example:8920";
  for (int i = 0; i < 30; ++i) s.server->pings.push_back(10.0 + i % 5);
  s.captionsOn = true;
  s.captionSource = "Tamsel on this machine";
  s.lookAhead = 60;
  s.windowLength = 15;
  s.readyThrough = 770;
  for (int i = 0; i < 12; ++i) {
    CaptionWindowRecord w;
    w.fromSample = i * 240'000;
    w.toSample = (i + 1) * 240'000;
    w.totalSeconds = 3.5;
    w.languages = {"en", "en", i % 3 ? "en" : "de"};
    s.windows.push_back(w);
  }
  s.footprint = 400'000'000;
  s.cpuPercent = 30;
  s.tamsel = engine::TamselStats{};
  s.tamsel->pack = engine::TamselStats::Pack{};
  s.tamsel->pack->decoderQuant = "q4";
  return s;
}

StatsHistory busyHistory(const StatsSample& s) {
  StatsHistory history;
  for (int i = 0; i < 60; ++i) history.push(s);
  return history;
}

void BM_PanelRowLists(benchmark::State& state) {
  const auto s = busySample();
  const auto history = busyHistory(s);
  for (auto _ : state) {
    std::size_t rows = StatsPanelRows::compactRows(s, history).size() + StatsPanelRows::mediaRows(s).size() +
                       StatsPanelRows::pathRows(s, history).size() + StatsPanelRows::networkRows(s).size() +
                       StatsPanelRows::captionTopRows(s, history).size() + StatsPanelRows::captionBottomRows(s).size() +
                       StatsPanelRows::memoryRows(s, history).size() + StatsPanelRows::modelRows(s).size() +
                       StatsPanelRows::versionRows(s).size();
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PanelRowLists)->Unit(benchmark::kMicrosecond);

// The sample moves on as the sampler's does: the playhead by half a second, a new second of
// throughput and a history push every other redraw.
void BM_PanelRedrawFull(benchmark::State& state) {
  application();
  platform::testing::TempFolder folder("stats-panel-bench");
  platform::ManualClock clock;
  auto defaults = platform::UserDefaults::openIn(folder.path(), "standard", clock).value();
  StatsOverlayState overlay(*defaults, std::nullopt);
  overlay.setLevel(state.range(0) ? StatsOverlayState::Level::full : StatsOverlayState::Level::compact);
  QWidget video;  // the card over a stand-in for the video, its shadow beside it
  video.resize(440, 760);
  auto* panel = new stats_views::StatsOverlay(overlay, stats_views::StatsOverlayParts::standard(), &video);
  panel->setGeometry(24, 24, 392, 700);
  video.show();
  auto s = busySample();
  auto history = busyHistory(s);
  std::int64_t tick = 0;
  for (auto _ : state) {
    s.playhead += 0.5;
    s.engine->playhead = s.playhead;
    if (++tick % 2 == 0) {
      s.throughput.erase(s.throughput.begin());
      s.throughput.push_back(HTTPByteSource::Second{60 + tick, {{ByteReader::playback, 2'000'000 + tick * 1000}}});
      s.cpuPercent = 20 + tick % 17;
      history.push(s);
    }
    panel->display(s, history);
    QApplication::processEvents();  // the deletions, the layout and the painting the redraw leaves
  }
}
BENCHMARK(BM_PanelRedrawFull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
