#include "player/stats/stats_rows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "player/client/jellyfin_url.h"
#include "player/stats/stats_format.h"

namespace tamsel::player {
namespace {

double ratio(double value, double max) { return value / std::max(max, 1e-9); }

double yOf(double u, double h) {
  if (std::isnan(u) || u < 0) return h - 1;
  if (u < 1) return (h - 1) - (h - 2) * u;
  return 1;
}

}  // namespace

std::vector<Gutter::Point> Gutter::linePoints(const Line& line, double w, double h) {
  std::vector<Point> points;
  const auto count = static_cast<int>(std::min<std::size_t>(line.values.size(), slots));
  const auto first = line.values.end() - count;
  for (int i = 0; i < count; ++i) {
    const auto& value = *(first + i);
    if (!value) continue;
    const int slot = slots - count + i;
    points.push_back({w * slot / (slots - 1), yOf(ratio(*value, line.max), h)});
  }
  return points;
}

std::optional<double> Gutter::targetY(const Line& line, double w, double h) {
  if (!line.target || linePoints(line, w, h).empty()) return std::nullopt;
  return yOf(std::min(ratio(*line.target, line.max), 1.0), h);
}

std::vector<Gutter::Bar> Gutter::bars(const Bars& bars, double w, double h) {
  std::vector<Bar> drawn;
  const auto count = static_cast<int>(std::min<std::size_t>(bars.values.size(), slots));
  const auto first = bars.values.end() - count;
  for (int i = 0; i < count; ++i) {
    const double v = *(first + i);
    if (!(v > 0)) continue;
    const double r = ratio(v, bars.max);
    const double m = r < 1 ? h * r : h;
    const double height = std::max(m, 1.0);
    const int slot = slots - count + i;
    drawn.push_back({w / slots * slot, h - height, w / slots * 0.78, height, !bars.dim});
  }
  return drawn;
}

std::vector<Gutter::Bar> Gutter::stack(const Stack& stack, double w, double h) {
  std::vector<Bar> drawn;
  const auto n = static_cast<int>(std::min<std::size_t>(stack.seconds.size(), slots));
  const auto first = stack.seconds.end() - n;
  double peak = 0;
  for (auto it = first; it != stack.seconds.end(); ++it) peak = std::max(peak, static_cast<double>(it->total()));
  if (n == 0 || !(peak > 0)) return drawn;
  for (int i = 0; i < n; ++i) {
    const auto& second = *(first + i);
    const double total = static_cast<double>(second.total());
    const auto found = second.bytes.find(ByteReader::playback);
    const double p = found != second.bytes.end() ? static_cast<double>(found->second) : 0;
    const double lower = p > 0 ? std::max(h * p / peak, 1.2) : 0;
    const double upper = h * (total - p) / peak;
    const double x = w / slots * (i - n + slots);
    const double width = w / slots * 0.78;
    if (upper > 0) drawn.push_back({x, h - lower - upper, width, upper, false});
    if (lower > 0) drawn.push_back({x, h - lower, width, lower, true});
  }
  return drawn;
}

double Gutter::gaugeFill(const Gauge& gauge) {
  const double f = ratio(gauge.value, gauge.cap);
  if (std::isnan(f) || f < 0) return 0;
  return std::min(f, 1.0);
}

std::string ServerCardText::name(const ServerWatch::State& server) {
  if (server.info && server.info->serverName) return *server.info->serverName;
  if (auto host = urlHost(server.server); host && !host->empty()) return *host;
  return "server";
}

std::string ServerCardText::where(const ServerWatch::State& server) {
  std::vector<std::string> parts;
  if (const auto& place = server.place) {
    if (place->localNetwork) parts.emplace_back("local network");
    else if (place->country) parts.push_back(*place->country);
    else if (place->note) parts.push_back(*place->note);
  }
  if (server.remoteAddress) {
    std::string address = *server.remoteAddress;
    if (server.remotePort) address += ":" + std::to_string(*server.remotePort);
    parts.push_back(address);
  }
  if (server.networkProtocol) parts.push_back(*server.networkProtocol);
  if (server.tls) parts.push_back(*server.tls);
  const auto text = joinPresent(parts, " · ");
  return text.empty() ? "—" : text;
}

std::string ServerCardText::flag(const ServerWatch::State& server) {
  if (server.place)
    if (auto flag = server.place->flag()) return *flag;
  return "◌";
}

bool ServerCardText::showsAttribution(const ServerWatch::State& server) {
  return server.place && server.place->country.has_value();
}

std::vector<double> StrokesMark::heights(bool busy, double t) {
  if (!busy) return {7, 10, 7};
  std::vector<double> heights;
  for (int i = 0; i < 3; ++i)
    heights.push_back(5 + 6 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * (t / 0.9 - 0.17 * i))));
  return heights;
}

}  // namespace tamsel::player
