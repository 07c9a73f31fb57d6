#pragma once
// The level meters' labels (U+2212 minus, U+221E infinity).
#include <string>

namespace tamsel::app::views::InputLevelMeter {
// "−∞" at −69.95 and below; else "%.1f" of the magnitude, signed below −0.05; no unit.
std::string lufsText(double lufs);
// "−∞ dBFS" when not finite; else "%.1f" of the magnitude, signed below −0.05, then " dBFS".
std::string peakText(double db);
}  // namespace tamsel::app::views::InputLevelMeter
