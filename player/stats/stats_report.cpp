// The plain-text report of one statistics sample. Linux labels where the system's own name a macOS
// fact: the machine row is "Machine", and the low-power row says "unknown" when power-profiles-daemon
// did not answer.
#include <algorithm>
#include <ctime>
#include <map>

#include "player/stats/stats_format.h"
#include "player/stats/stats_text.h"

namespace tamsel::player {
namespace {

using Value = std::optional<std::string>;

std::string mib(double bytes) { return cFormat("%.1f MiB", bytes / 1048576); }
std::string mb(double bytes) { return cFormat("%.0f MB", bytes / 1000000); }

// Bytes of one UTF-8 sequence starting with `lead`.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Padded with blanks, or cut, to exactly 16 UTF-16 code units (a character that would straddle the
// end is left out and a blank takes its place).
std::string fitLabel(std::string_view label) {
  std::string fitted;
  std::size_t units = 0;
  for (std::size_t at = 0; at < label.size();) {
    const std::size_t length = std::min(sequenceLength(static_cast<unsigned char>(label[at])), label.size() - at);
    const std::size_t width = length == 4 ? 2 : 1;
    if (units + width > 16) break;
    fitted.append(label.substr(at, length));
    units += width;
    at += length;
  }
  fitted.append(16 - units, ' ');
  return fitted;
}

class Report {
 public:
  void line(std::string text) { lines_.push_back(std::move(text)); }
  void section(std::string_view title) {
    lines_.emplace_back();
    lines_.push_back("[" + std::string(title) + "]");
  }
  void row(std::string_view label, const Value& value) { lines_.push_back(fitLabel(label) + " " + value.value_or("—")); }
  std::string text() const {
    std::string joined;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += lines_[i];
    }
    return joined;
  }

 private:
  std::vector<std::string> lines_;
};

std::string timestamp(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string_view kindName(StreamInfo::Kind kind) {
  switch (kind) {
    case StreamInfo::Kind::video: return "video";
    case StreamInfo::Kind::audio: return "audio";
    case StreamInfo::Kind::subtitle: return "subtitle";
    case StreamInfo::Kind::other: return "other";
  }
  return "other";
}

std::string withBuild(const std::optional<std::string>& version, const std::optional<std::string>& build) {
  std::string text = version.value_or("");
  if (build) text += (text.empty() ? "(" : " (") + *build + ")";
  return text;
}

void mediaSection(Report& report, const StatsSample& s) {
  report.section("Media");
  Value container;
  if (const auto name = StatsText::containerName(s)) {
    std::vector<std::string> parts{*name};
    if (s.fileBytes) parts.push_back(StatsText::bytes(*s.fileBytes));
    if (s.containerBitRate) parts.push_back(cFormat("%.2f Mb/s", static_cast<double>(*s.containerBitRate) / 1e6));
    container = joinPresent(parts, " · ");
  }
  report.row("Container", container);
  for (const auto& stream : s.streams) {
    std::string label = "#" + std::to_string(stream.index) + " " + std::string(kindName(stream.kind));
    if (stream.index == s.videoStream || stream.index == s.audioStream) label += " ▸";
    report.row(label, StatsText::streamLine(stream));
  }
  Value chapter;
  const auto count = static_cast<std::int64_t>(s.chapters.size());
  if (s.chapterIndex && *s.chapterIndex >= 0 && *s.chapterIndex < count) {
    const auto& c = s.chapters[static_cast<std::size_t>(*s.chapterIndex)];
    chapter = std::to_string(*s.chapterIndex + 1) + " of " + std::to_string(count) + " · " + c.title.value_or("untitled") +
              " · from " + StatsText::clock(c.start);
  } else if (s.chapters.empty()) {
    chapter = "none";
  }
  report.row("Chapter", chapter);
}

void streamRows(Report& report, std::string_view name, const EngineSnapshot::Stream& stream) {
  const auto& q = stream.queue;
  report.row(std::string(name) + " queue", std::to_string(q.packets) + "/" + std::to_string(q.packetLimit) + " packets · " +
                                              std::to_string(q.bytes >> 10) + " KiB");
  const auto& f = stream.feed;
  report.row(std::string(name) + " feed",
             f.path + " · " + std::string(activityText(f.activity)) + " · " + std::to_string(f.enqueued) + " enqueued (" +
                 std::to_string(f.hidden) + " hidden) · last " + (f.lastPTS ? cFormat("%.3f", *f.lastPTS) : "—"));
}

std::int64_t queuedBytes(const EngineSnapshot& e) {
  return (e.video ? e.video->queue.bytes : 0) + (e.audio ? e.audio->queue.bytes : 0);
}

void pathSection(Report& report, const StatsSample& s) {
  report.section("Playback path");
  report.row("Delivery", s.delivery.empty() ? Value() : s.delivery);
  report.row("Location", s.location.empty() ? Value() : s.location);
  report.row("Video path", s.videoPath);
  if (const auto& e = s.engine) {
    std::string demux = "gen " + std::to_string(e->demux.generation) + " · " + (e->demux.queuesFull ? "gate full" : "reading");
    if (e->demux.ended) demux += " · ended";
    if (e->demux.pendingSeek) demux += cFormat(" · seek %.2f", *e->demux.pendingSeek);
    report.row("Demux", demux);
    Value ahead;
    if (const auto through = e->demux.readThrough)
      ahead = cFormat("%.1f s (to %.1f)", std::max(*through - e->playhead, 0.0), *through);
    report.row("Read ahead", ahead);
    if (e->video) streamRows(report, "Video", *e->video);
    if (e->audio) streamRows(report, "Audio", *e->audio);
    report.row("Queued bytes", cFormat("%.1f / %lld MiB", static_cast<double>(queuedBytes(*e)) / 1048576,
                                       static_cast<long long>(e->maxQueueBytes >> 20)));
    const auto& c = e->clock;
    const std::string until =
        c.audioUntil ? cFormat("%.2f (+%.2f s)", *c.audioUntil, *c.audioUntil - e->playhead) : std::string("—");
    report.row("Clock", cFormat("%s · rate %.2f · video ready %s · audio until %s", c.prerolling ? "preroll" : "running",
                                static_cast<double>(c.rate), c.videoReady ? "true" : "false", until.c_str()));
  }
  Value display;
  if (s.displayRefresh) {
    display = std::to_string(*s.displayRefresh) + " Hz";
    if (const auto rate = StatsText::videoFPS(s)) *display += cFormat(" · %.3f fps on it", *rate);
  }
  report.row("Display", display);
  Value out;
  if (const auto& a = s.audioOutput) {
    std::vector<std::string> parts{a->name};
    if (a->sampleRate) parts.push_back(cFormat("%.0f Hz", *a->sampleRate));
    if (a->latency) parts.push_back(cFormat("%.0f ms device latency", *a->latency * 1000));
    out = joinPresent(parts, " · ");
  }
  report.row("Audio out", out);
}

void networkSection(Report& report, const StatsSample& s) {
  report.section("Network");
  if (const auto& h = s.http) {
    const auto& t = h->total;
    report.row("Fetched", mib(static_cast<double>(t.fetchedBytes)) + " in " + std::to_string(t.requests) + " requests · " +
                              std::to_string(h->distinctBlocks) + " distinct 1 MiB blocks");
    const double share =
        t.fetchedBytes < 1 ? 0.0 : static_cast<double>(t.refetchedBytes) / static_cast<double>(t.fetchedBytes) * 100;
    report.row("Fetched twice", cFormat("%s (%.1f%% of bytes, %d blocks)", mib(static_cast<double>(t.refetchedBytes)).c_str(),
                                        share, t.refetchedBlocks));
    report.row("Cache", cFormat("%d hits / %d misses · %.2f s waited · %d/%d blocks held · %d in flight", t.hits, t.misses,
                                t.waitSeconds, h->cachedBlocks, h->maxBlocks, h->inFlight));
    for (const auto reader : kAllByteReaders) {
      const auto found = h->readers.find(reader);
      if (found == h->readers.end()) continue;
      const auto& r = found->second;
      if (r.requests + r.hits + r.misses < 1) continue;
      report.row("  " + std::string(name(reader)),
                 cFormat("%s fetched (%s again) · %d hits / %d misses · %.2f s waited",
                         mib(static_cast<double>(r.fetchedBytes)).c_str(), mib(static_cast<double>(r.refetchedBytes)).c_str(),
                         r.hits, r.misses, r.waitSeconds));
    }
    report.row("Last 10 s", StatsText::throughputSummary(s.throughput));
  }
  if (const auto& c = s.connection) {
    std::vector<std::string> parts{c->networkProtocol.value_or(""), c->tls.value_or("")};
    if (c->reusedConnection) parts.emplace_back(*c->reusedConnection ? "reused" : "new");
    if (c->timeToFirstByte) parts.push_back(cFormat("TTFB %.0f ms", *c->timeToFirstByte * 1000));
    if (c->lastBlockRate) parts.push_back(cFormat("last block %.0f Mb/s", *c->lastBlockRate * 8 / 1e6));
    report.row("Connection", joinPresent(parts, " · "));
  }
  if (const auto& server = s.server) {
    report.row("Server ping", StatsText::pingSummary(*server));
    std::string info;
    if (const auto& i = server->info)
      info = joinPresent({i->serverName.value_or(""), i->productName.value_or(""), i->version.value_or(""),
                   i->operatingSystem.value_or("")},
                  " · ");
    report.row("Server", info);
    Value address;
    if (server->remoteAddress) {
      address = *server->remoteAddress;
      if (server->remotePort) *address += ":" + std::to_string(*server->remotePort);
      if (server->networkProtocol) *address += " · " + *server->networkProtocol;
      if (server->tls) *address += " · " + *server->tls;
    }
    report.row("Address", address);
    report.row("Country", StatsText::placeText(*server));
    report.row("Signed in as", s.userName);
  }
}

void captionSection(Report& report, const StatsSample& s, std::chrono::system_clock::time_point now) {
  report.section("Captions");
  report.row("Captions", s.captionsOn ? s.captionSource.value_or(s.captionNote.value_or("starting")) : std::string("off"));
  report.row("Look-ahead", s.lookAhead ? Value(cFormat("%.0f s target · %.0f s windows", *s.lookAhead, s.windowLength.value_or(0)))
                                       : Value());
  report.row("Ready ahead",
             s.readyThrough ? Value(cFormat("%+.1f s (to %.1f)", *s.readyThrough - s.playhead, *s.readyThrough)) : Value());
  report.row("Language", s.spokenLanguage);
  report.row("Session", s.captionStatus);
  const std::size_t first = s.windows.size() > 8 ? s.windows.size() - 8 : 0;
  for (std::size_t i = first; i < s.windows.size(); ++i) report.row("  window", StatsText::windowText(s.windows[i], now));
}

void cacheSection(Report& report, const JellyfinCache::Stats& c) {
  report.section("Library cache");
  report.row("Requests", std::to_string(c.hits) + " hits · " + std::to_string(c.misses) + " misses · " +
                             std::to_string(c.revalidations) + " revalidated · " + std::to_string(c.changed) + " changed");
  report.row("Held", cFormat("%lld in memory · %.1f MiB on disk", static_cast<long long>(c.memoryEntries),
                             static_cast<double>(c.diskBytes) / 1048576));
}

void memorySection(Report& report, const StatsSample& s) {
  report.section("Memory · CPU");
  std::vector<std::string> player;
  if (s.footprint) player.push_back(mb(static_cast<double>(*s.footprint)));
  if (s.cpuPercent) player.push_back(cFormat("CPU %.0f%%", *s.cpuPercent));
  report.row("Player", joinPresent(player, " · "));
  if (s.http) report.row("  HTTP cache", std::to_string(s.http->cachedBlocks) + " of " + std::to_string(s.http->maxBlocks) + " MiB");
  if (s.engine) report.row("  packets", mib(static_cast<double>(queuedBytes(*s.engine))));
  const auto& e = s.tamsel;
  report.row("Thermal", s.thermal + (e ? " · Tamsel " + e->thermalState : std::string()));
  report.row("Low Power", s.lowPowerMode ? onOff(*s.lowPowerMode) : std::string("unknown"));
  if (!e) {
    report.row("Tamsel", s.tamselError);
    return;
  }
  const auto& m = e->memory;
  report.row("Tamsel", mb(static_cast<double>(m.footprintBytes)));
  report.row("  MLX", cFormat("active %s · cache %s / %s · peak %s", mb(static_cast<double>(m.mlxActiveBytes)).c_str(),
                              mb(static_cast<double>(m.mlxCacheBytes)).c_str(),
                              mb(static_cast<double>(m.mlxCacheLimitBytes)).c_str(),
                              mb(static_cast<double>(m.mlxPeakBytes)).c_str()));
  report.row("  Gate", std::string(e->gate.busy ? "busy" : "idle") + " · dictation sessions " +
                           std::to_string(e->gate.interactiveSessions) + " · waiting " +
                           std::to_string(e->gate.interactiveWaiting) + " · caption batches waited " +
                           cFormat("%.1f", e->gate.backgroundWaitedSeconds) + " s in total");
}

void modelSection(Report& report, const StatsSample& s) {
  report.section("Model");
  const auto& e = s.tamsel;
  if (!e) {
    report.row("Model", s.tamselError);
    return;
  }
  std::string pack = "not loaded";
  if (const auto& p = e->pack)
    pack = joinPresent({p->id.value_or("checkpoint"), "decoder " + p->decoderQuant, "encoder " + p->encoderQuant.value_or("bf16")},
                " · ");
  report.row("Speech model", pack);
  report.row("Heads", "draft " + onOff(e->draftHead) + " · timing " + onOff(e->timingHead));
  report.row("Registry", e->registryURL);
}

void versionSection(Report& report, const StatsSample& s) {
  report.section("Versions");
  const auto& i = s.identity;
  report.row(i.appName.value_or("This app"), joinPresent({withBuild(i.appVersion, i.appBuild), i.bundleID.value_or("")}, " · "));
  if (const auto& e = s.tamsel)
    report.row("Tamsel", joinPresent({withBuild(e->app.version, e->app.build), e->mlxVersion ? "MLX " + *e->mlxVersion : ""}, " · "));
  report.row("FFmpeg", i.ffmpeg + " · avformat " + i.libavformat + " · avcodec " + i.libavcodec + " · " + i.ffmpegLicense);
  report.row("Machine", joinPresent({i.model.value_or(""), i.chip.value_or(""),
                              cFormat("%.0f GB", static_cast<double>(i.memoryBytes) / 1073741824.0), i.os},
                             " · "));
  if (s.server && s.server->info) {
    const auto& info = *s.server->info;
    std::string id;
    if (info.id) {
      // The first eight characters, whole UTF-8 sequences.
      std::size_t at = 0;
      for (int n = 0; n < 8 && at < info.id->size(); ++n)
        at += sequenceLength(static_cast<unsigned char>((*info.id)[at]));
      id = "id " + info.id->substr(0, std::min(at, info.id->size())) + "…";
    }
    report.row("Media server", joinPresent({info.serverName.value_or(""), info.productName.value_or(""), info.version.value_or(""),
                                 info.operatingSystem.value_or(""), id},
                                " · "));
  }
}

}  // namespace

std::optional<std::string> StatsText::pingSummary(const ServerWatch::State& server) {
  if (server.pings.empty() || !server.pings.back()) return std::nullopt;
  std::vector<double> known;
  for (const auto& ping : server.pings)
    if (ping) known.push_back(*ping);
  std::sort(known.begin(), known.end());
  return cFormat("%.1f ms · p50 %.1f · max %.1f over %zu", *server.pings.back(), known[known.size() / 2], known.back(),
                 known.size());
}

std::optional<std::string> StatsText::placeText(const ServerWatch::State& server) {
  if (!server.place) return std::nullopt;
  const auto& place = *server.place;
  if (place.localNetwork) return std::string("local network");
  if (place.country) {
    std::vector<std::string> parts{place.flag().value_or(""), *place.country};
    if (place.isoCode) parts.push_back("(" + *place.isoCode + ")");
    return joinPresent(parts, " ") + " · " + std::string(GeoDatabase::attribution);
  }
  return place.note.value_or("unknown");
}

std::string StatsText::throughputSummary(const std::vector<HTTPByteSource::Second>& seconds) {
  const std::size_t n = std::min<std::size_t>(10, seconds.size());
  const double d = n >= 2 ? static_cast<double>(n) : 1.0;
  const auto last = seconds.end() - static_cast<std::ptrdiff_t>(n);
  double total = 0;
  for (auto it = last; it != seconds.end(); ++it) total += static_cast<double>(it->total());
  std::vector<std::string> parts{cFormat("%.1f Mb/s", total * 8 / 1e6 / d)};
  for (const auto reader : kAllByteReaders) {
    double bytes = 0;
    for (auto it = last; it != seconds.end(); ++it) {
      const auto found = it->bytes.find(reader);
      if (found != it->bytes.end()) bytes += static_cast<double>(found->second);
    }
    if (bytes >= 1) parts.push_back(std::string(name(reader)) + " " + cFormat("%.1f Mb/s", bytes * 8 / 1e6 / d));
  }
  return joinPresent(parts, " · ");
}

std::string StatsText::windowText(const CaptionWindowRecord& w, std::chrono::system_clock::time_point now) {
  std::vector<std::string> parts;
  parts.push_back(cFormat("%.1f–%.1f s", static_cast<double>(w.fromSample) / 16000, static_cast<double>(w.toSample) / 16000));
  parts.push_back(w.outcome.value_or("running"));
  if (w.readySeconds) parts.push_back(cFormat("ready %.0f ms", *w.readySeconds * 1000));
  parts.push_back(w.firstSegmentSeconds ? cFormat("first %.0f ms", *w.firstSegmentSeconds * 1000) : std::string("first —"));
  parts.push_back(w.totalSeconds ? cFormat("total %.2f s", *w.totalSeconds)
                                 : cFormat("%.1f s…", std::chrono::duration<double>(now - w.started).count()));
  parts.push_back(std::to_string(w.languages.size()) + " seg");
  if (const auto& r = w.report)
    parts.push_back(cFormat("gate %.2f s · enc %.2f · prefill %.2f · decode %.2f s · %lld batches · %s", r->gateWaitSeconds,
                            r->encoderSeconds, r->prefillSeconds, r->decodeSeconds, static_cast<long long>(r->batches),
                            r->wordTiming.c_str()));
  if (w.audioSecondsSent) parts.push_back(cFormat("audio %.1f s", *w.audioSecondsSent));
  if (w.report && w.report->translation && !w.report->translation->empty()) {
    std::vector<std::string> routes;
    for (const auto& count : *w.report->translation) {
      const auto& route = count.route;
      routes.push_back((route.source ? route.source->name : std::string("?")) + "→" + route.target.name + " " +
                       route.adapter.value_or("base weights") + " (" + route.prompt + ") ×" + std::to_string(count.segments));
    }
    parts.push_back(joinPresent(routes, ", "));
  }
  if (w.report && w.report->pack) parts.push_back("pack " + *w.report->pack);
  if (!w.languages.empty()) {
    std::map<std::string, int> tally;  // std::string orders by bytes: UTF-8 bytes sort as scalar values
    for (const auto& language : w.languages) ++tally[language.value_or("none")];
    std::vector<std::string> groups;
    for (const auto& [text, count] : tally) groups.push_back(text + " " + std::to_string(count));
    parts.push_back(joinPresent(groups, ", "));
  }
  return joinPresent(parts, " · ");
}

std::string StatsText::render(const StatsSample& sample) {
  return render(sample, JellyfinCache::shared().currentStats(), std::chrono::system_clock::now());
}

std::string StatsText::render(const StatsSample& s, const JellyfinCache::Stats& cache,
                              std::chrono::system_clock::time_point now) {
  Report report;
  report.line("Tamsel Player stats " + timestamp(s.at));
  report.row("Playing", s.title.empty() ? Value() : s.title);
  report.row("State", s.state + " · " + clock(s.playhead) + " / " + (s.duration ? clock(*s.duration) : "—") +
                          cFormat(" · rate %.2f", static_cast<double>(s.rate)));
  if (auto identity = identityLine(s)) report.row("Identity", identity);
  mediaSection(report, s);
  pathSection(report, s);
  networkSection(report, s);
  captionSection(report, s, now);
  cacheSection(report, cache);
  memorySection(report, s);
  modelSection(report, s);
  versionSection(report, s);
  return report.text();
}

}  // namespace tamsel::player
