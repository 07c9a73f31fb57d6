// The captions, memory, model and versions sections.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "player/stats/panel_rows.h"
#include "player/stats/panel_rows_build.h"
#include "player/stats/stats_format.h"

namespace tamsel::player {
namespace {

using namespace panel_rows;

std::string wholeMegabytes(double bytes) { return cFormat("%.0f", bytes / 1e6); }

// "1.2 (345)": the version, with its build when there is one; empty without a version.
std::string versionPart(const std::optional<std::string>& version, const std::optional<std::string>& build) {
  if (!version) return "";
  return build ? *version + " (" + *build + ")" : *version;
}

}  // namespace

std::optional<std::string> StatsPanelRows::captionsAside(const StatsSample& s) {
  if (!s.captionsOn) return "off";
  if (!s.windows.empty() && s.windows.back().running())
    return cFormat("captioning %.0f–%.0f", s.windows.back().from(), s.windows.back().to());
  if (const auto ahead = s.captionsAhead()) return cFormat("%+.0f s ready", *ahead);
  return std::nullopt;
}

StatsPanelRows::Rows StatsPanelRows::captionTopRows(const StatsSample& s, const StatsHistory& history) {
  if (!s.captionsOn) return {text("Captions", "off", "PlayerModel.captions")};
  return {text("Made by", s.captionSource.value_or(s.captionNote.value_or("starting")), "CaptionRouter place", false, true),
          captionsAheadRow("Ready ahead", s, history)};
}

std::optional<std::string> StatsPanelRows::languageShares(const std::vector<CaptionWindowRecord>& windows) {
  std::vector<std::pair<std::string, int>> groups;  // in order of first appearance
  int n = 0;
  for (const auto& window : windows)
    for (const auto& language : window.languages) {
      const std::string name = language.value_or("none");
      ++n;
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
      if (group == groups.end()) groups.emplace_back(name, 1);
      else ++group->second;
    }
  if (n == 0) return std::nullopt;
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> parts;
  for (const auto& [name, count] : groups)
    parts.push_back(name + " " + std::to_string(std::llround(static_cast<double>(count) / n * 100)) + "%");
  return joinPresent(parts, " · ");
}

StatsPanelRows::Rows StatsPanelRows::captionBottomRows(const StatsSample& s) {
  if (!s.captionsOn) return {};
  Rows rows;
  if (auto shares = languageShares(s.windows)) rows.push_back(text("Language", std::move(*shares), "each segment's detected language"));
  for (auto window = s.windows.rbegin(); window != s.windows.rend(); ++window)
    if (window->report) {
      rows.push_back(text("Word times", window->report->wordTiming, "Tamsel's window report", false, true));
      break;
    }
  if (s.lookAhead && s.windowLength)
    rows.push_back(text("Look-ahead", cFormat("%.0f s target · %.0f s windows", *s.lookAhead, *s.windowLength), "CaptionSession"));
  return rows;
}

StatsPanelRows::Rows StatsPanelRows::memoryRows(const StatsSample& s, const StatsHistory& history) {
  Rows rows;
  if (s.footprint)
    rows.push_back(metric("Player", wholeMegabytes(static_cast<double>(*s.footprint)), "MB",
                          Gutter::Line{history.footprint, scaledTop(history.footprint, 1.3), std::nullopt},
                          "/proc/self/smaps_rollup"));
  if (const auto& h = s.http)
    rows.push_back(metric("HTTP cache", std::to_string(h->cachedBlocks), "MiB",
                          Gutter::Gauge{static_cast<double>(h->cachedBlocks), static_cast<double>(std::max(h->maxBlocks, 1))},
                          "blocks held / budget", true));
  if (const auto& e = s.engine) {
    const auto queued = static_cast<double>(e->queuedBytes());
    rows.push_back(metric("packet queues", cFormat("%.1f", queued / 1048576), "MiB",
                          Gutter::Gauge{queued, static_cast<double>(e->maxQueueBytes)}, "PacketChannel.bytes", true));
  }
  rows.push_back(cpuRow(s, history, "getrusage"));
  if (const auto& e = s.tamsel) {
    const auto& m = e->memory;
    rows.push_back(metric("Tamsel", wholeMegabytes(static_cast<double>(m.footprintBytes)), "MB",
                          Gutter::Line{history.tamselFootprint, scaledTop(history.tamselFootprint, 1.3), std::nullopt},
                          "Tamsel stats: footprint (mapped weights excluded)"));
    rows.push_back(metric("MLX active", wholeMegabytes(static_cast<double>(m.mlxActiveBytes)), "MB",
                          Gutter::Note{cFormat("peak %.0f", static_cast<double>(m.mlxPeakBytes) / 1e6)}, "InferenceService.memory",
                          true));
    rows.push_back(metric("MLX cache", wholeMegabytes(static_cast<double>(m.mlxCacheBytes)), "MB",
                          Gutter::Gauge{static_cast<double>(m.mlxCacheBytes),
                                        static_cast<double>(std::max<std::int64_t>(m.mlxCacheLimitBytes, 1))},
                          "memory.cache / cacheLimitBytes", true));
    rows.push_back(text("Model gate",
                        std::string(e->gate.busy ? "busy" : "idle") + " · dictation " + std::to_string(e->gate.interactiveSessions) +
                            " · captions waited " + cFormat("%.1f", e->gate.backgroundWaitedSeconds) + " s",
                        "ModelGate.state"));
  }
  rows.push_back(text("Thermal", s.thermal + (s.tamsel ? " · Tamsel " + s.tamsel->thermalState : std::string()),
                      "/sys/class/thermal trip points"));
  // power-profiles-daemon may not answer: then neither on nor off is known.
  rows.push_back(text("Low Power", s.lowPowerMode ? onOff(*s.lowPowerMode) : std::string("unknown"),
                      "power-profiles-daemon ActiveProfile"));
  rows.push_back(text("GPU", "not readable from here", "no portable utilisation counter", true));
  return rows;
}

StatsPanelRows::Rows StatsPanelRows::modelRows(const StatsSample& s) {
  const auto& e = s.tamsel;
  if (!e) return {text("Model", s.tamselError.value_or("—"), "Tamsel stats", true)};
  Rows rows;
  if (const auto& p = e->pack) {
    rows.push_back(fact("Speech model", p->id.value_or("checkpoint") + (p->name ? " · " + *p->name : std::string()),
                        "Tamsel: registry entry / pack directory", true));
    rows.push_back(fact("Weights",
                        joinPresent({"decoder " + p->decoderQuant, "encoder " + p->encoderQuant.value_or("bf16"), p->base.value_or(""),
                                     p->status.value_or(""), p->sizeMB ? std::to_string(*p->sizeMB) + " MB" : ""},
                                    " · "),
                        "InferenceService quant; registry"));
  } else {
    rows.push_back(fact("Speech model", "not loaded", "Tamsel stats"));
  }
  rows.push_back(fact("Heads", "draft " + onOff(e->draftHead) + " · timing " + onOff(e->timingHead), "QwenEngine"));
  if (e->registryURL) rows.push_back(fact("Registry", *e->registryURL, "packs registryURL()"));
  return rows;
}

StatsPanelRows::Rows StatsPanelRows::versionRows(const StatsSample& s) {
  const auto& i = s.identity;
  Rows rows{fact(i.appName.value_or("This app"), joinPresent({versionPart(i.appVersion, i.appBuild), i.bundleID.value_or("")}, " · "),
                 "the application's name and version")};
  if (const auto& e = s.tamsel)
    rows.push_back(fact("Tamsel",
                        joinPresent({versionPart(e->app.version, e->app.build), e->mlxVersion ? "MLX " + *e->mlxVersion : ""}, " · "),
                        "Tamsel stats"));
  rows.push_back(fact("FFmpeg", i.ffmpeg + " · " + i.ffmpegLicense, "av_version_info(), avformat_license()"));
  // Divided by 2^30 and called GB, as the machine's own tools show it.
  rows.push_back(fact("Machine",
                      joinPresent({i.model.value_or(""), i.chip.value_or(""),
                                   cFormat("%.0f GB", static_cast<double>(i.memoryBytes) / 1073741824.0), i.os},
                                  " · "),
                      "DMI, /proc/cpuinfo, /proc/meminfo, os-release"));
  if (s.server && s.server->info) {
    const auto& info = *s.server->info;
    rows.push_back(fact("Media server",
                        joinPresent({info.serverName.value_or(""), info.productName.value_or(""), info.version.value_or(""),
                                     info.operatingSystem.value_or("")},
                                    " · "),
                        "GET /System/Info/Public"));
  }
  if (s.userName) rows.push_back(fact("Signed in", *s.userName, "the account"));
  return rows;
}

}  // namespace tamsel::player
