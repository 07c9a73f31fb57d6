#include "link/server/stats_conversion.h"

#include "link/server/wire_units.h"

#include <algorithm>
#include <filesystem>
#include <limits>

namespace tamsel::link {

namespace {

constexpr std::uint64_t int64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::uint64_t bytesOut(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }
std::int64_t bytesBack(std::uint64_t value) { return static_cast<std::int64_t>(std::min(value, int64Max)); }

}  // namespace

protocol::Stats protocolStats(const engine::TamselStats& stats) {
  protocol::Stats out;
  out.app = stats.app;
  if (stats.pack) {
    const engine::TamselStats::Pack& pack = *stats.pack;
    protocol::Stats::Model model;
    std::string id = pack.id.value_or(pack.path ? std::filesystem::path(*pack.path).filename().string() : "");
    model.pack = protocol::PackInfo{id, pack.name, std::nullopt};
    model.base = pack.base;
    model.registryQuant = pack.registryQuant;
    model.status = pack.status;
    model.sizeMB = pack.sizeMB;
    model.path = pack.path;
    model.decoderQuant = pack.decoderQuant;
    model.encoderQuant = pack.encoderQuant;
    model.draftHead = stats.draftHead;
    model.timingHead = stats.timingHead;
    out.model = model;
  }
  out.mlxVersion = stats.mlxVersion;
  out.registryURL = stats.registryURL;
  out.memory = {bytesOut(stats.memory.mlxActiveBytes), bytesOut(stats.memory.mlxCacheBytes),
                bytesOut(stats.memory.mlxPeakBytes), bytesOut(stats.memory.mlxCacheLimitBytes),
                stats.memory.footprintBytes};
  out.thermalState = stats.thermalState;
  out.gate.busy = stats.gate.busy;
  out.gate.interactiveSessions = wireCount(stats.gate.interactiveSessions);
  out.gate.interactiveWaiting = wireCount(stats.gate.interactiveWaiting);
  out.gate.backgroundWaited = wireTime(stats.gate.backgroundWaitedSeconds);
  return out;
}

engine::TamselStats engineStats(const protocol::Stats& stats) {
  engine::TamselStats out;
  out.app = stats.app;
  if (stats.model) {
    const protocol::Stats::Model& model = *stats.model;
    engine::TamselStats::Pack pack;
    if (model.pack && !model.pack->id.empty()) pack.id = model.pack->id;
    if (model.pack) pack.name = model.pack->displayName;
    pack.base = model.base;
    pack.registryQuant = model.registryQuant;
    pack.status = model.status;
    pack.sizeMB = model.sizeMB;
    pack.path = model.path;
    pack.decoderQuant = model.decoderQuant;
    pack.encoderQuant = model.encoderQuant;
    out.pack = pack;
    out.draftHead = model.draftHead;
    out.timingHead = model.timingHead;
  }
  out.mlxVersion = stats.mlxVersion;
  out.registryURL = stats.registryURL;
  out.memory = {bytesBack(stats.memory.mlxActiveBytes), bytesBack(stats.memory.mlxCacheBytes),
                bytesBack(stats.memory.mlxPeakBytes), bytesBack(stats.memory.mlxCacheLimitBytes),
                stats.memory.footprintBytes};
  out.thermalState = stats.thermalState;
  out.gate.busy = stats.gate.busy;
  out.gate.interactiveSessions = stats.gate.interactiveSessions;
  out.gate.interactiveWaiting = stats.gate.interactiveWaiting;
  const protocol::MediaTime waited = stats.gate.backgroundWaited;
  out.gate.backgroundWaitedSeconds =
      waited.timescale == 0 ? 0 : static_cast<double>(waited.value) / static_cast<double>(waited.timescale);
  return out;
}

}  // namespace tamsel::link
