#pragma once
// The machine's thermal state, as the caption session reads it to caption less far ahead when hot.
// On Linux: every /sys/class/thermal/thermal_zone*/temp against that zone's trip points (passive:
// fair, hot: serious, critical: critical); the hottest zone wins; nothing readable is nominal.
#include <filesystem>
#include <functional>

namespace tamsel::player {

enum class ThermalState { nominal, fair, serious, critical };

ThermalState readThermalState(const std::filesystem::path& root = "/sys/class/thermal");
// Serious or critical.
inline bool isHot(ThermalState state) { return state >= ThermalState::serious; }

}  // namespace tamsel::player
