#pragma once
// The default decimal form of a 64-bit float in the engine's texts (error messages, the windowing
// policy's constants): the shortest digits that read back as the same value, always with a digit
// after the point ("20.0", "0.1", "1200.0", "-3.5"), exponent form only outside 1e-4 ... 2^53
// ("1e-05", "1e+16"), and "nan", "inf", "-inf".
#include <string>

namespace tamsel::engine::FileTranscription {

std::string floatText(double value);
// One value through a printf format for a single double ("%.2f").
std::string formatted(const char* format, double value);

}  // namespace tamsel::engine::FileTranscription
