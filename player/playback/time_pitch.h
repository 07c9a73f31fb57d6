#pragma once
// How sound keeps or follows its pitch when the title plays at another speed. The texts stored
// under "player.audio.timePitch" are this platform's raw texts: "spectral" and "timeDomain" keep
// the pitch (FFmpeg's atempo filter), "varispeed" lets it follow the rate (plain resampling).
#include <array>
#include <optional>
#include <string_view>

namespace tamsel::platform {
class UserDefaults;
}

namespace tamsel::player {

enum class TimePitch { spectral, timeDomain, varispeed };

inline constexpr std::string_view timePitchKey = "player.audio.timePitch";
// The algorithms offered to the user, in this order.
inline constexpr std::array timePitchOptions{TimePitch::spectral, TimePitch::timeDomain, TimePitch::varispeed};

std::string_view rawText(TimePitch pitch);
// The option whose raw text is `stored`; spectral for nothing stored or an unknown text.
TimePitch timePitchFrom(const std::optional<std::string_view>& stored);
// The choice stored under timePitchKey in the process's standard defaults (read once per engine).
TimePitch storedTimePitch(const platform::UserDefaults& defaults);

}  // namespace tamsel::player
