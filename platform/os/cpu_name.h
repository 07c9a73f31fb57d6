#pragma once
// The processor's model name, for the lines that say what a figure was measured on.
#include <string>

namespace tamsel::platform {

// The first "model name" of /proc/cpuinfo ("Intel(R) Xeon(R) ..."), or "unknown CPU".
std::string cpuModelName();

}  // namespace tamsel::platform
