#include "player/client/jellyfin_probe.h"

#include <algorithm>
#include <chrono>

#include "player/client/jellyfin_coding.h"
#include "player/client/server_metrics.h"

namespace tamsel::player {

std::optional<double> medianLatency(std::vector<double> samples) {
  if (samples.empty()) return std::nullopt;
  std::ranges::sort(samples);
  return samples[samples.size() / 2];
}

platform::async::Async<JellyfinResult<JellyfinProbe>> JellyfinProbe::run(JellyfinClient client, platform::Clock& clock) {
  MeasuredSession session(clock, /*keepFirst=*/true, client.session().caFile);
  const JellyfinClient measured = session.client(client);
  auto info = co_await measured.publicInfo();
  if (!info) co_return std::unexpected(std::move(info.error()));
  JellyfinProbe probe{.server = client.server(), .name = info->serverName, .version = info->version, .id = info->id};
  if (auto metrics = session.latest()) {
    probe.remoteAddress = peerText(*metrics);
    probe.tls = tlsLabel(metrics->tlsVersion);
  }
  std::vector<double> samples;
  for (int ping = 0; ping < 3; ++ping) {
    const auto start = clock.now();
    if (co_await measured.ping()) samples.push_back(std::chrono::duration<double, std::milli>(clock.now() - start).count());
  }
  probe.latencyMs = medianLatency(std::move(samples));
  if (auto enabled = co_await measured.quickConnectEnabled()) probe.quickConnect = *enabled;
  co_return probe;
}

}  // namespace tamsel::player
