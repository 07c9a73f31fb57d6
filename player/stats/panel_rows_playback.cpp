// The compact rows and the media, path and network sections.
#include <algorithm>

#include "player/stats/panel_rows.h"
#include "player/stats/panel_rows_build.h"
#include "player/stats/stats_format.h"
#include "player/stats/stats_text.h"

namespace tamsel::player {
namespace {

using namespace panel_rows;
constexpr double bytesPerMiB = 1048576;
constexpr auto pingSource = "GET /System/Ping every 2 s";

std::optional<std::string> formatted(const char* pattern, std::optional<double> value) {
  if (!value) return std::nullopt;
  return cFormat(pattern, *value);
}

// The last five seconds' bytes over five seconds, however many of them there are.
std::string lastFiveSeconds(const std::vector<HTTPByteSource::Second>& seconds) {
  double sum = 0;
  for (std::size_t i = seconds.size() > 5 ? seconds.size() - 5 : 0; i < seconds.size(); ++i)
    sum += static_cast<double>(seconds[i].total());
  return StatsPanelRows::mbps(sum / 5);
}

StatsRow pingRow(const ServerWatch::State& server) {
  auto series = StatsPanelRows::pingSeries(server);
  const double top = std::max(scaledTop(series, 1), 30.0);  // without pings: 30
  return metric("Server ping", formatted("%.1f", server.lastPing()), "ms", Gutter::Line{std::move(series), top, std::nullopt},
                pingSource);
}

const Chapter* currentChapter(const StatsSample& s) {
  if (!s.chapterIndex || *s.chapterIndex < 0 || *s.chapterIndex >= static_cast<std::int64_t>(s.chapters.size())) return nullptr;
  return &s.chapters[static_cast<std::size_t>(*s.chapterIndex)];
}

StatsRow feedRow(std::string label, const EngineSnapshot::Stream& stream) {
  return metric(std::move(label), std::to_string(stream.feed.enqueued), "",
                Gutter::Note{std::to_string(stream.feed.hidden) + " hidden"}, "FeedStats");
}

}  // namespace

namespace panel_rows {

StatsRow readAheadRow(const StatsSample& s, const StatsHistory& history, std::string source) {
  return metric("Read ahead", formatted("%.1f", s.readAhead()), "s", Gutter::Line{history.readAhead, 10, std::nullopt},
                std::move(source));
}

StatsRow cpuRow(const StatsSample& s, const StatsHistory& history, std::string source) {
  return metric("Player CPU", formatted("%.0f", s.cpuPercent), "%", Gutter::Line{history.cpu, 100, std::nullopt},
                std::move(source));
}

StatsRow captionsAheadRow(std::string label, const StatsSample& s, const StatsHistory& history) {
  return metric(std::move(label), formatted("%+.0f", s.captionsAhead()), "s",
                Gutter::Line{history.captionsAhead, s.lookAhead ? *s.lookAhead * 1.4 : 420, s.lookAhead},
                "CaptionTimeline coverage − playhead");
}

}  // namespace panel_rows

std::string StatsPanelRows::mbps(double bytesPerSecond) {
  const double x = bytesPerSecond * 8 / 1000000;
  return cFormat(x >= 10 ? "%.0f" : "%.1f", x);
}

std::vector<std::optional<double>> StatsPanelRows::pingSeries(const ServerWatch::State& server) {
  constexpr std::size_t slots = 60;
  std::vector<std::optional<double>> series(slots);
  // Fill from the right: the newest ping's two slots last.
  std::size_t at = slots;
  for (auto ping = server.pings.rbegin(); ping != server.pings.rend() && at > 0; ++ping)
    for (int twice = 0; twice < 2 && at > 0; ++twice) series[--at] = *ping;
  return series;
}

StatsPanelRows::Rows StatsPanelRows::compactRows(const StatsSample& s, const StatsHistory& history) {
  Rows rows;
  if (!s.throughput.empty())
    rows.push_back(metric("Network", lastFiveSeconds(s.throughput), "Mb/s", Gutter::Stack{s.throughput},
                          "HTTPByteSource throughput, per reader"));
  rows.push_back(readAheadRow(s, history, "EngineSnapshot readThrough − playhead"));
  if (s.captionsOn) rows.push_back(captionsAheadRow("Captions ahead", s, history));
  if (s.server) rows.push_back(pingRow(*s.server));
  if (const auto& e = s.tamsel) {
    const auto model = e->memory.mlxActiveBytes + e->memory.mlxCacheBytes;  // whole bytes, then the division
    rows.push_back(metric("Tamsel model", cFormat("%.2f", static_cast<double>(model) / 1e9), "GB",
                          Gutter::Line{history.tamselModel, scaledTop(history.tamselModel, 1.15), std::nullopt},
                          "Tamsel stats: MLX active + cache"));
  } else {
    rows.push_back(text("Tamsel", s.tamselError.value_or("—"), "tamsel-link statsQuery (protocol 3)", true));
  }
  rows.push_back(cpuRow(s, history, "getrusage, every thread"));
  return rows;
}

StatsPanelRows::Rows StatsPanelRows::mediaRows(const StatsSample& s) {
  Rows rows;
  if (!s.title.empty()) rows.push_back(fact("Title", s.title, "what was opened"));
  if (const auto name = StatsText::containerName(s)) {
    std::vector<std::string> parts{*name};
    if (s.fileBytes) parts.push_back(StatsText::bytes(*s.fileBytes));
    if (s.duration) parts.push_back(StatsText::clock(*s.duration));
    if (s.containerBitRate) parts.push_back(cFormat("%.2f Mb/s", static_cast<double>(*s.containerBitRate) / 1e6));
    rows.push_back(fact("Container", joinPresent(parts, " · "), "AVFormatContext iformat, bit_rate; ByteSource.size"));
  }
  int subtitles = 0;
  for (const auto& stream : s.streams) {
    if (stream.kind == StreamInfo::Kind::subtitle) ++subtitles;
    if (stream.kind != StreamInfo::Kind::video && stream.kind != StreamInfo::Kind::audio) continue;
    const bool selected = stream.index == s.videoStream || stream.index == s.audioStream;
    std::string label = std::string(stream.kind == StreamInfo::Kind::video ? "Video" : "Audio") + " #" +
                        std::to_string(stream.index) + (selected ? " ▸" : "");
    rows.push_back(fact(std::move(label), StatsText::streamLine(stream), "StreamInfo + StreamDetails (codecpar)", selected));
  }
  if (subtitles > 0)
    rows.push_back(fact("Subtitles", std::to_string(subtitles) + (subtitles == 1 ? " stream" : " streams") + " in the file",
                        "Demuxer.streams"));
  if (const auto* chapter = currentChapter(s))
    rows.push_back(fact("Chapter",
                        std::to_string(*s.chapterIndex + 1) + " of " + std::to_string(s.chapters.size()) + " · " +
                            chapter->title.value_or("untitled") + " · from " + StatsText::clock(chapter->start),
                        "Demuxer.chapters, else BaseItemDto.Chapters"));
  return rows;
}

std::optional<std::string> StatsPanelRows::chapterAside(const StatsSample& s) {
  const auto* chapter = currentChapter(s);
  if (!chapter) return std::nullopt;
  return chapter->title.value_or("Chapter " + std::to_string(*s.chapterIndex + 1)) + " · " +
         StatsText::clock(s.playhead - chapter->start) + " in";
}

StatsPanelRows::Rows StatsPanelRows::pathRows(const StatsSample& s, const StatsHistory& history) {
  Rows rows;
  if (!s.delivery.empty()) rows.push_back(fact("Delivery", s.delivery, "ByteSource kind, stream URL"));
  if (!s.location.empty()) rows.push_back(fact("Location", s.location, "the stream URL (no credentials)"));
  if (const auto& e = s.engine) {
    const auto queued = static_cast<double>(e->queuedBytes());
    rows.push_back(metric("Queued bytes", cFormat("%.1f", queued / bytesPerMiB), "MiB",
                          Gutter::Gauge{queued, static_cast<double>(e->maxQueueBytes)}, "PacketChannel.bytes / maxBytes"));
    rows.push_back(readAheadRow(s, history, "EngineSnapshot.readAhead"));
    if (e->video) rows.push_back(feedRow("Video enqueued", *e->video));
    if (e->audio) rows.push_back(feedRow("Audio enqueued", *e->audio));
    std::string clock = cFormat("%s · rate %.2f", e->clock.prerolling ? "preroll" : "running", static_cast<double>(e->clock.rate));
    // A signed offset: audio queued short of the playhead reads "-0.4 s", not "+-0.4 s".
    if (e->clock.audioUntil) clock += cFormat(" · audio queued to %+.1f s", *e->clock.audioUntil - e->playhead);
    rows.push_back(text("Clock", std::move(clock), "PlaybackClock"));
  }
  rows.push_back(text("A/V", "one synchronizer on the audio device clock", "RenderSynchronizer"));
  if (s.displayRefresh) {
    std::string display = std::to_string(*s.displayRefresh) + " Hz";
    if (const auto rate = StatsText::videoFPS(s)) display += " · " + StatsText::fps(*rate) + " fps on it";
    rows.push_back(text("Display", std::move(display), "QScreen::refreshRate"));
  }
  if (const auto& out = s.audioOutput) {
    std::vector<std::string> parts{out->name};
    if (out->sampleRate) parts.push_back(cFormat("%.0f Hz", *out->sampleRate));
    if (out->latency) parts.push_back(cFormat("%.0f ms latency", *out->latency * 1000));
    rows.push_back(text("Audio out", joinPresent(parts, " · "), "PulseAudio default sink"));
  }
  rows.push_back(text("Dropped frames", "no counter on this renderer", "QueuedVideoRenderer keeps no drop count", true));
  return rows;
}

std::optional<std::string> StatsPanelRows::networkAside(const StatsSample& s) {
  if (s.throughput.empty()) return std::nullopt;
  double sum = 0;
  for (const auto& second : s.throughput) sum += static_cast<double>(second.total());
  return mbps(sum / static_cast<double>(s.throughput.size())) + " Mb/s avg";
}

StatsPanelRows::Rows StatsPanelRows::networkRows(const StatsSample& s) {
  Rows rows;
  if (!s.throughput.empty()) {
    rows.push_back(metric("All readers", lastFiveSeconds(s.throughput), "Mb/s", Gutter::Stack{s.throughput},
                          "HTTPByteSource throughput ring"));
    double peak = 0;  // every reader's bars on the all-readers scale
    for (const auto& second : s.throughput) peak = std::max(peak, static_cast<double>(second.total()));
    for (const ByteReader reader : kAllByteReaders) {
      std::vector<double> series;
      double sum = 0;
      for (const auto& second : s.throughput) {
        const auto found = second.bytes.find(reader);
        series.push_back(found == second.bytes.end() ? 0.0 : static_cast<double>(found->second));
        sum += series.back();
      }
      if (!(sum > 0)) continue;
      const std::string tag(name(reader));
      const std::string average = mbps(sum / static_cast<double>(series.size()));
      rows.push_back(metric(tag, average, "Mb/s",
                            Gutter::Bars{std::move(series), peak, reader != ByteReader::playback}, "reader tag: " + tag, true));
    }
  }
  if (const auto& h = s.http) {
    const auto& t = h->total;
    const auto fetched = static_cast<double>(t.fetchedBytes);
    rows.push_back(metric("Fetched", cFormat("%.0f", fetched / bytesPerMiB), "MiB", Gutter::Note{std::to_string(t.requests) + " GETs"},
                          "HTTPByteSource.Stats"));
    if (t.fetchedBytes >= 1) {
      const auto again = static_cast<double>(t.refetchedBytes);
      rows.push_back(metric("fetched twice", cFormat("%.0f", again / fetched * 100), "%", Gutter::Gauge{again, fetched},
                            "per-block fetch count", true));
    }
    if (t.hits + t.misses > 0)
      rows.push_back(metric("Cache hits", cFormat("%.1f", static_cast<double>(t.hits) / (t.hits + t.misses) * 100), "%",
                            Gutter::Note{std::to_string(t.misses) + " misses"}, "HTTPByteSource.Stats hits/misses"));
    rows.push_back(metric("Waited", cFormat("%.1f", t.waitSeconds), "s", Gutter::None{}, "Stats.waitSeconds"));
  }
  if (const auto& c = s.connection) {
    std::vector<std::string> parts{c->networkProtocol.value_or(""), c->tls.value_or("")};
    if (c->reusedConnection) parts.emplace_back(*c->reusedConnection ? "reused" : "new");
    if (c->timeToFirstByte) parts.push_back(cFormat("TTFB %.0f ms", *c->timeToFirstByte * 1000));
    rows.push_back(text("Connection", joinPresent(parts, " · "), "HttpTransferMetrics"));
  }
  if (s.server) {
    rows.push_back(pingRow(*s.server));
    rows.push_back({StatsRow::Server{*s.server}});
  }
  return rows;
}

}  // namespace tamsel::player
