#include "player/captions/thermal_state.h"

#include <fstream>
#include <optional>
#include <string>

namespace tamsel::player {
namespace {

std::optional<long long> readNumber(const std::filesystem::path& file) {
  std::ifstream in(file);
  long long value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

std::string readWord(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

ThermalState readThermalState(const std::filesystem::path& root) {
  ThermalState worst = ThermalState::nominal;
  std::error_code error;
  for (const auto& zone : std::filesystem::directory_iterator(root, error)) {
    if (!zone.path().filename().string().starts_with("thermal_zone")) continue;
    const auto temperature = readNumber(zone.path() / "temp");
    if (!temperature) continue;
    for (int trip = 0; trip < 32; ++trip) {
      const std::string prefix = "trip_point_" + std::to_string(trip);
      const auto limit = readNumber(zone.path() / (prefix + "_temp"));
      if (!limit) break;
      if (*limit <= 0 || *temperature < *limit) continue;
      const std::string type = readWord(zone.path() / (prefix + "_type"));
      const ThermalState reached = type == "critical" ? ThermalState::critical
                                   : type == "hot"    ? ThermalState::serious
                                   : type == "passive" ? ThermalState::fair
                                                       : ThermalState::nominal;
      worst = std::max(worst, reached);
    }
  }
  return worst;
}

}  // namespace tamsel::player
